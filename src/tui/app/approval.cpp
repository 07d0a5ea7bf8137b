/*
 * Turns a tool call that needs consent into a prompt of styled rows, and turns the user's keys
 * into one answer sent back through that request's responder. One request is shown at a time while
 * later ones sit in a queue; answering sends the reply, brings up the newest queued request or
 * marks the prompt closed, then writes a transcript line. Drawing measures each part at the given
 * width first, trims the row counts to the room there is, then lays the parts out again with those
 * limits. Shortcut matching is shared by key handling, the typing guard's held key and the marking
 * of the row that key would take.
 */
#include "tui/app/approval.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "platform/text/terminal_sanitize.hpp"
#include "platform/text/utf8.hpp"
#include "tui/render/transcript_rows.hpp"

namespace zarn::tui::app {
namespace {

using core::ApprovalAnswer;
using render::Modifiers;
using render::StyledLine;
using render::StyledSpan;
using render::TermColor;
using render::TextStyle;
using render::fg;
using platform::terminal::Key;
using platform::terminal::KeyEvent;
using platform::terminal::Modifier;

// Replaces the shown request and its responder but leaves `queued` and `closed` alone, so it
// serves both a first request and a later one. The options are built before `call` is moved from,
// because they read its scope. The selection returns to row 0, so a Down pressed for the previous
// request does not choose the row for this one.
void show(ApprovalPrompt& prompt, ApprovalCall call, core::ApprovalResponder responder, MonoTime now) {
  prompt.options = build_approval_options(call.offer_always, call.scope);
  prompt.current = std::move(call);
  prompt.responder = std::move(responder);
  prompt.selected = 0;
  restart_guard(prompt.guard, now);
}

// Shift is let through; the character comparison in option_of is exact, so 'Y' does not match 'y'.
bool plain(const KeyEvent& key) { return !key.modifiers.has(Modifier::Ctrl) && !key.modifiers.has(Modifier::Alt); }

// The option a shortcut picks; Ctrl+A is not "a".
const ApprovalOption* option_of(const ApprovalPrompt& prompt, const KeyEvent& key) {
  // The returned pointer points into `prompt.options` and is valid only until show() replaces that
  // vector.
  if (key.key != Key::Character || !plain(key)) return nullptr;
  for (const ApprovalOption& option : prompt.options) {
    if (option.key == key.character) return &option;
  }
  return nullptr;
}

// The row an answer held by the typing guard would take.
std::optional<std::size_t> held_row(const ApprovalPrompt& prompt) {
  if (!prompt.guard.held) return std::nullopt;
  if (const ApprovalOption* option = option_of(prompt, *prompt.guard.held)) {
    // option_of returns an element of this same vector, so the pointer difference is its row: a
    // held 'n' among three options gives 2.
    return static_cast<std::size_t>(option - prompt.options.data());
  }
  // A held key that matches no shortcut stands for Enter, which takes the selected row.
  return prompt.selected;
}

// The header names the whole call, wrapped over as many rows as it takes.
std::vector<StyledLine> header_rows(const ApprovalCall& call, std::size_t width, std::size_t max_rows = SIZE_MAX) {
  const StyledSpan lead{"  " + std::string(render::glyph::kToolCall), fg(TermColor::Yellow)};
  const StyledSpan body[] = {{fmt::format("{}({})", call.tool, call.summary), TextStyle{}.add(Modifiers::BOLD)},
                             {" — approve?", fg(TermColor::DarkGray)}};
  return render::wrap_hanging({&lead, 1}, body, width, max_rows);
}

std::vector<StyledLine> reason_rows(const std::string& reason, std::size_t width, std::size_t max_rows = SIZE_MAX) {
  const TextStyle style = fg(TermColor::DarkGray).add(Modifiers::ITALIC);
  const StyledSpan lead{"    Reason: ", style};
  const StyledSpan body{reason, style};
  return render::wrap_hanging({&lead, 1}, {&body, 1}, width, max_rows);
}

std::vector<StyledLine> hint_rows(std::size_t width, std::size_t max_rows = SIZE_MAX) {
  const StyledSpan lead{"  ", fg(TermColor::DarkGray)};
  const StyledSpan body{"Press shortcut key or Enter to confirm, Esc to deny", fg(TermColor::DarkGray)};
  return render::wrap_hanging({&lead, 1}, {&body, 1}, width, max_rows);
}

// One answer, wrapped under its label; `held`: the row a held answer would take.
std::vector<StyledLine> option_rows(const ApprovalPrompt& prompt, std::size_t index, std::size_t width,
                                    std::optional<std::size_t> held, std::size_t max_rows = SIZE_MAX) {
  const ApprovalOption& option = prompt.options[index];
  const bool selected = index == prompt.selected;
  const TextStyle style = selected ? fg(TermColor::Cyan).add(Modifiers::BOLD) : TextStyle{};
  std::string key;
  platform::text::append_utf8(key, option.key);
  const StyledSpan marker{selected ? " › " : "   ", style};
  std::vector<StyledSpan> body = {{option.label, style}, {"  ", {}}, {"(" + key + ")", fg(TermColor::DarkGray)}};
  // An answer held until it has stood alone: another key now makes it typing.
  if (held == index) body.push_back({" …", fg(TermColor::Yellow)});
  return render::wrap_hanging({&marker, 1}, body, width, max_rows);
}

// Must agree with the three blank_if thresholds in render_approval_prompt.
constexpr std::size_t kBlankLines = 3;

// Row counts of the prompt's parts at its width, whole.
struct PromptParts {
  std::size_t blanks = kBlankLines;
  std::size_t header = 0;
  std::size_t reason = 0;
  std::vector<std::size_t> options;
  std::size_t hint = 0;
};

// Needs a shown request, since it dereferences `current`. The parts are laid out without a row
// limit just to count their rows.
PromptParts prompt_parts(const ApprovalPrompt& prompt, std::size_t width) {
  const ApprovalCall& call = *prompt.current;
  // The held mark adds " …" to its row and can push it onto another line, so measuring has to know
  // about it as drawing does.
  const std::optional<std::size_t> held = held_row(prompt);
  PromptParts parts{.header = header_rows(call, width).size(),
                    .reason = call.reason ? reason_rows(*call.reason, width).size() : 0,
                    .options = {},
                    .hint = hint_rows(width).size()};
  for (std::size_t i = 0; i < prompt.options.size(); ++i) {
    parts.options.push_back(option_rows(prompt, i, width, held).size());
  }
  return parts;
}

// A prompt taller than its room gives up its blank lines first, then the answers' rows after their
// first (a long "always" scope), then the rows after the first of the header, the reason and the
// hint (cut with "…"), then the reason, the header and the hint; one row of each answer stays.
PromptParts fit_prompt(PromptParts rows, std::size_t max_rows) {
  std::size_t total = rows.blanks + rows.header + rows.reason + rows.hint;
  for (const std::size_t option : rows.options) total += option;
  const auto give_up = [&](std::size_t& part, std::size_t keep) {
    // Returning when part <= keep also keeps the unsigned subtraction below from wrapping around.
    if (total <= max_rows || part <= keep) return;
    const std::size_t taken = std::min(part - keep, total - max_rows);
    part -= taken;
    total -= taken;
  };
  give_up(rows.blanks, 0);
  for (std::size_t& option : rows.options) give_up(option, 1);
  give_up(rows.header, 1);
  give_up(rows.reason, 1);
  give_up(rows.hint, 1);
  give_up(rows.reason, 0);
  give_up(rows.header, 0);
  give_up(rows.hint, 0);
  return rows;
}

void write_answer(Transcript& transcript, ApprovalAnswer answer) {
  transcript.push_rows({render::approval_answer_row(answer)});
}

// The shown request gets `answer`, the next one is shown, and the answer's line is written.
void answer_and_go_on(ApprovalPrompt& prompt, ApprovalAnswer answer, Transcript& transcript, MonoTime now) {
  answer_approval(prompt, answer);
  next_approval(prompt, now);
  write_answer(transcript, answer);
}

// Ctrl+C aborts the shown request and every waiting one, front to back.
void abort_all(ApprovalPrompt& prompt, Transcript& transcript) {
  answer_approval(prompt, ApprovalAnswer::Abort);
  for (QueuedApproval& waiting : prompt.queued) (void)waiting.responder.send(ApprovalAnswer::Abort);
  prompt.queued.clear();
  prompt.closed = true;
  write_answer(transcript, ApprovalAnswer::Abort);
}

void press(ApprovalPrompt& prompt, const KeyEvent& key, Transcript& transcript, MonoTime now) {
  const std::size_t count = prompt.options.size();
  // Checked ahead of the switch, where a character with Ctrl held matches no shortcut and would be
  // ignored.
  if (key.key == Key::Character && key.character == U'c' && key.modifiers.has(Modifier::Ctrl)) {
    abort_all(prompt, transcript);
    return;
  }
  switch (key.key) {
    case Key::Enter:
      if (prompt.selected < count) answer_and_go_on(prompt, prompt.options[prompt.selected].answer, transcript, now);
      return;
    case Key::Esc:
      // Denies the shown request only; queued ones still get their turn.
      answer_and_go_on(prompt, ApprovalAnswer::Deny, transcript, now);
      return;
    case Key::Up:
      // Moves wrap around: with three options Up from 0 goes to 2, and Down from 2 goes to 0. The
      // count check keeps `count - 1` from wrapping when there are no options.
      if (count > 0) prompt.selected = prompt.selected == 0 ? count - 1 : prompt.selected - 1;
      return;
    case Key::Down:
      if (count > 0) prompt.selected = prompt.selected + 1 >= count ? 0 : prompt.selected + 1;
      return;
    case Key::Character:
      if (const ApprovalOption* option = option_of(prompt, key)) answer_and_go_on(prompt, option->answer, transcript, now);
      return;
    default:
      return;
  }
}

}  // namespace

// The tool name stands in when the label is empty, while the summary is formatted by the tool name
// in either case. `arguments` is kept as received; the header prints `summary` instead.
ApprovalCall approval_call(const core::ApprovalRequest& request) {
  // Shown as it will act: a line feed or an escape in a command is seen, not obeyed or dropped.
  using platform::text::show_controls;
  return {.tool = show_controls(request.label.empty() ? request.tool_name : request.label),
          .arguments = request.arguments,
          .summary = show_controls(render::tool_args_text(request.tool_name, request.parsed.get())),
          .scope = show_controls(request.scope),
          .reason = request.reason ? std::optional(show_controls(*request.reason)) : std::nullopt,
          .offer_always = request.allow_always};
}

// Row order matters: show() selects row 0, so a bare Enter approves once. The keys must differ
// from each other, as option_of stops at the first match.
std::vector<ApprovalOption> build_approval_options(bool offer_always, std::string_view scope) {
  std::vector<ApprovalOption> options{{"Yes, proceed", U'y', ApprovalAnswer::Approve}};
  if (offer_always) {
    options.push_back({fmt::format("Yes, always approve \"{}\" this session", scope), U'a', ApprovalAnswer::ApproveAlways});
  }
  options.push_back({"No, skip this tool", U'n', ApprovalAnswer::Deny});
  return options;
}

ApprovalPrompt show_approval(ApprovalCall call, core::ApprovalResponder responder, MonoTime now) {
  ApprovalPrompt prompt;
  show(prompt, std::move(call), std::move(responder), now);
  return prompt;
}

// Leaves the shown request and its selection untouched.
void queue_approval(ApprovalPrompt& prompt, ApprovalCall call, core::ApprovalResponder responder) {
  prompt.queued.push_back({std::move(call), std::move(responder)});
}

void next_approval(ApprovalPrompt& prompt, MonoTime now) {
  if (prompt.queued.empty()) {
    prompt.closed = true;
    return;
  }
  // Taken from the back: if B and then C arrive while A is shown, C comes after A, and B last.
  QueuedApproval next = std::move(prompt.queued.back());
  prompt.queued.pop_back();
  show(prompt, std::move(next.call), std::move(next.responder), now);
}

void answer_approval(ApprovalPrompt& prompt, core::ApprovalAnswer answer) {
  if (!prompt.current) return;
  // Clearing `current` first makes a second call a no-op, so a request is answered at most once.
  // The spent responder is then replaced with an empty one.
  prompt.current.reset();
  (void)prompt.responder.send(answer);
  prompt.responder = core::ApprovalResponder{};
}

std::vector<StyledLine> render_approval_prompt(const ApprovalPrompt& prompt, std::size_t width, std::size_t max_rows) {
  if (!prompt.current) return {};
  const ApprovalCall& call = *prompt.current;
  // The limits computed here are passed back to the same row builders that were used for counting,
  // so the width must be the same in both passes.
  const PromptParts fit = fit_prompt(prompt_parts(prompt, width), max_rows);
  std::vector<StyledLine> lines;
  const auto blank_if = [&](bool kept) {
    if (kept) lines.emplace_back();
  };
  const auto append = [&](std::vector<StyledLine> rows) { std::move(rows.begin(), rows.end(), std::back_inserter(lines)); };
  // The blank lines go in this order: the first, the one above the hint, the one above the answers.
  blank_if(fit.blanks >= 3);
  if (fit.header > 0) append(header_rows(call, width, fit.header));
  // The count is above 0 only when the call has a reason, which makes the dereference valid.
  if (fit.reason > 0) append(reason_rows(*call.reason, width, fit.reason));
  blank_if(fit.blanks >= 1);
  const std::optional<std::size_t> held = held_row(prompt);
  for (std::size_t i = 0; i < prompt.options.size(); ++i) append(option_rows(prompt, i, width, held, fit.options[i]));
  blank_if(fit.blanks >= 2);
  if (fit.hint > 0) append(hint_rows(width, fit.hint));
  return lines;
}

std::uint16_t approval_prompt_height(const ApprovalPrompt& prompt, std::size_t width) {
  // Adds one row for the top border, so a prompt with no shown request still counts as 1. The cap
  // keeps the cast from wrapping: 70000 rows would otherwise become 4464.
  return static_cast<std::uint16_t>(std::min<std::size_t>(render_approval_prompt(prompt, width).size() + 1, 0xFFFF));
}

// Tells which keys could approve or refuse by a row, without acting on them. Esc, Ctrl+C and the
// arrows give false, although press() does act on them.
bool answers_approval(const ApprovalPrompt& prompt, const KeyEvent& key) {
  return (key.key == Key::Enter && key.modifiers.empty()) || option_of(prompt, key) != nullptr;
}

void handle_approval_key(std::optional<ApprovalPrompt>& approval, const KeyEvent& key, Transcript& transcript,
                         MonoTime now) {
  // Repeat and release events are dropped, so one physical key press does not go on to answer the
  // next request as well.
  if (!approval || key.kind != platform::terminal::KeyKind::Press) return;
  press(*approval, key, transcript, now);
  // The prompt is destroyed only after press() returns, because press() works on a reference into
  // this optional.
  if (approval->closed) approval.reset();
}

}  // namespace zarn::tui::app
