#include "tui/app/approval.hpp"

#include <utility>

#include <fmt/format.h>

#include "platform/text/utf8.hpp"
#include "tui/render/transcript_rows.hpp"

namespace zarn::tui::app {
namespace {

using core::ApprovalAnswer;
using render::Modifiers;
using render::StyledLine;
using render::TermColor;
using render::TextStyle;
using render::fg;
using platform::terminal::Key;
using platform::terminal::KeyEvent;
using platform::terminal::Modifier;

void show(ApprovalPrompt& prompt, ApprovalCall call, core::ApprovalResponder responder, MonoTime now) {
  prompt.options = build_approval_options(call.offer_always, call.scope);
  prompt.current = std::move(call);
  prompt.responder = std::move(responder);
  prompt.selected = 0;
  restart_guard(prompt.guard, now);
}

bool plain(const KeyEvent& key) { return !key.modifiers.has(Modifier::Ctrl) && !key.modifiers.has(Modifier::Alt); }

// The option a shortcut picks; Ctrl+A is not "a".
const ApprovalOption* option_of(const ApprovalPrompt& prompt, const KeyEvent& key) {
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
    return static_cast<std::size_t>(option - prompt.options.data());
  }
  return prompt.selected;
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
  if (key.key == Key::Character && key.character == U'c' && key.modifiers.has(Modifier::Ctrl)) {
    abort_all(prompt, transcript);
    return;
  }
  switch (key.key) {
    case Key::Enter:
      if (prompt.selected < count) answer_and_go_on(prompt, prompt.options[prompt.selected].answer, transcript, now);
      return;
    case Key::Esc:
      answer_and_go_on(prompt, ApprovalAnswer::Deny, transcript, now);
      return;
    case Key::Up:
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

ApprovalCall approval_call(const core::ApprovalRequest& request) {
  return {.tool = request.label.empty() ? request.tool_name : request.label,
          .arguments = request.arguments,
          .summary = render::tool_args_text(request.tool_name, request.parsed.get()),
          .scope = request.scope,
          .reason = request.reason,
          .offer_always = request.allow_always};
}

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

void queue_approval(ApprovalPrompt& prompt, ApprovalCall call, core::ApprovalResponder responder) {
  prompt.queued.push_back({std::move(call), std::move(responder)});
}

void next_approval(ApprovalPrompt& prompt, MonoTime now) {
  if (prompt.queued.empty()) {
    prompt.closed = true;
    return;
  }
  QueuedApproval next = std::move(prompt.queued.back());
  prompt.queued.pop_back();
  show(prompt, std::move(next.call), std::move(next.responder), now);
}

void answer_approval(ApprovalPrompt& prompt, core::ApprovalAnswer answer) {
  if (!prompt.current) return;
  prompt.current.reset();
  (void)prompt.responder.send(answer);
  prompt.responder = core::ApprovalResponder{};
}

std::vector<StyledLine> render_approval_prompt(const ApprovalPrompt& prompt) {
  if (!prompt.current) return {};
  const ApprovalCall& call = *prompt.current;
  const std::optional<std::size_t> held = held_row(prompt);
  std::vector<StyledLine> lines;
  lines.emplace_back();
  lines.push_back(StyledLine{}
                      .push("  " + std::string(render::glyph::kToolCall), fg(TermColor::Yellow))
                      .push(fmt::format("{}({})", call.tool, call.summary), TextStyle{}.add(Modifiers::BOLD))
                      .push(" — approve?", fg(TermColor::DarkGray)));
  if (call.reason) {
    lines.push_back(StyledLine{}.push("    Reason: " + *call.reason, fg(TermColor::DarkGray).add(Modifiers::ITALIC)));
  }
  lines.emplace_back();
  for (std::size_t i = 0; i < prompt.options.size(); ++i) {
    const ApprovalOption& option = prompt.options[i];
    const bool selected = i == prompt.selected;
    const TextStyle style = selected ? fg(TermColor::Cyan).add(Modifiers::BOLD) : TextStyle{};
    std::string key;
    platform::text::append_utf8(key, option.key);
    StyledLine row;
    row.push(selected ? " › " : "   ", style).push(option.label, style).push("  ").push("(" + key + ")", fg(TermColor::DarkGray));
    // An answer held until it has stood alone: another key now makes it typing.
    if (held == i) row.push(" …", fg(TermColor::Yellow));
    lines.push_back(std::move(row));
  }
  lines.emplace_back();
  lines.push_back(StyledLine{}.push("  Press shortcut key or Enter to confirm, Esc to deny", fg(TermColor::DarkGray)));
  return lines;
}

std::uint16_t approval_prompt_height(const ApprovalPrompt& prompt) {
  return static_cast<std::uint16_t>(render_approval_prompt(prompt).size() + 1);
}

bool answers_approval(const ApprovalPrompt& prompt, const KeyEvent& key) {
  return (key.key == Key::Enter && key.modifiers.empty()) || option_of(prompt, key) != nullptr;
}

void handle_approval_key(std::optional<ApprovalPrompt>& approval, const KeyEvent& key, Transcript& transcript,
                         MonoTime now) {
  if (!approval || key.kind != platform::terminal::KeyKind::Press) return;
  press(*approval, key, transcript, now);
  if (approval->closed) approval.reset();
}

}  // namespace zarn::tui::app
