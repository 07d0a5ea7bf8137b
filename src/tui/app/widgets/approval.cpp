/*
 * Runs the consent prompt as a small state machine: one shown request with its options and
 * responder, and a stack of waiting ones. handle_approval_key passes a key press on, which moves
 * the selection or settles the request; settling sends the answer, shows the newest waiting
 * request or marks the prompt closed, and writes the answer's row. Ctrl+C settles the shown and
 * the waiting requests together. The answer must be sent before the next request is shown, because
 * both use the same responder field.
 */
#include "tui/app/widgets/approval.hpp"

#include <utility>

#include <fmt/format.h>

#include "platform/text/terminal_sanitize.hpp"
#include "tui/render/transcript_rows.hpp"

namespace zarn::tui::app {
namespace {

using core::ApprovalAnswer;
using platform::terminal::Key;
using platform::terminal::KeyEvent;
using platform::terminal::Modifier;

void show(ApprovalPrompt& prompt, ApprovalCall call, core::ApprovalResponder responder, MonoTime now) {
  // Built before the call is moved into current, since the move may leave its scope empty.
  prompt.options = build_approval_options(call.offer_always, call.scope);
  prompt.current = std::move(call);
  prompt.responder = std::move(responder);
  prompt.selected = 0;
  // The quiet time starts anew for each request, so a shortcut pressed 100 ms after this one
  // appears is not taken as its answer.
  restart_guard(prompt.guard, now);
}

bool plain(const KeyEvent& key) { return !key.modifiers.has(Modifier::Ctrl) && !key.modifiers.has(Modifier::Alt); }

// The option a shortcut picks; Ctrl+A is not "a".
const ApprovalOption* option_of(const ApprovalPrompt& prompt, const KeyEvent& key) {
  if (key.key != Key::Character || !plain(key)) return nullptr;
  // The match is exact, so 'Y' does not pick 'y'. The result points into prompt.options and holds
  // only until show replaces them.
  for (const ApprovalOption& option : prompt.options) {
    if (option.key == key.character) return &option;
  }
  return nullptr;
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
  // Tested before the switch, where option_of turns down any key with Ctrl and this one would do
  // nothing.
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
      // Wraps round: with three options Up from 0 gives 2, and Down from 2 gives 0.
      if (count > 0) prompt.selected = prompt.selected == 0 ? count - 1 : prompt.selected - 1;
      return;
    case Key::Down:
      if (count > 0) prompt.selected = prompt.selected + 1 >= count ? 0 : prompt.selected + 1;
      return;
    case Key::Character:
      // The answer goes by value, so it outlives the option, which is gone once the next request's
      // options are built.
      if (const ApprovalOption* option = option_of(prompt, key)) answer_and_go_on(prompt, option->answer, transcript, now);
      return;
    default:
      return;
  }
}

}  // namespace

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

std::vector<ApprovalOption> build_approval_options(bool offer_always, std::string_view scope) {
  std::vector<ApprovalOption> options{{"Yes, proceed", U'y', ApprovalAnswer::Approve}};
  if (offer_always) {
    options.push_back({fmt::format("Yes, always approve \"{}\" this session", scope), U'a', ApprovalAnswer::ApproveAlways});
  }
  // Deny comes last, at row 2 with the "always" option and row 1 without; row 0, where the
  // selection starts, is Approve.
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
  // Taken from the back: with A shown and B then C waiting, C comes next and B after it.
  QueuedApproval next = std::move(prompt.queued.back());
  prompt.queued.pop_back();
  show(prompt, std::move(next.call), std::move(next.responder), now);
}

void answer_approval(ApprovalPrompt& prompt, core::ApprovalAnswer answer) {
  if (!prompt.current) return;
  // Cleared before the send, so a second call finds nothing to answer and a request gets at most
  // one answer.
  prompt.current.reset();
  (void)prompt.responder.send(answer);
  prompt.responder = core::ApprovalResponder{};
}

std::optional<std::size_t> held_answer_row(const ApprovalPrompt& prompt) {
  if (!prompt.guard.held) return std::nullopt;
  if (const ApprovalOption* option = option_of(prompt, *prompt.guard.held)) {
    return static_cast<std::size_t>(option - prompt.options.data());
  }
  // A held Enter matches no shortcut and takes the selected row; Up and Down leave it held, so
  // that row can still change.
  return prompt.selected;
}

bool answers_approval(const ApprovalPrompt& prompt, const KeyEvent& key) {
  return (key.key == Key::Enter && key.modifiers.empty()) || option_of(prompt, key) != nullptr;
}

void handle_approval_key(std::optional<ApprovalPrompt>& approval, const KeyEvent& key, Transcript& transcript,
                         MonoTime now) {
  if (!approval || key.kind != platform::terminal::KeyKind::Press) return;
  press(*approval, key, transcript, now);
  // Only after press has returned, as press works on the very object removed here.
  if (approval->closed) approval.reset();
}

}  // namespace zarn::tui::app
