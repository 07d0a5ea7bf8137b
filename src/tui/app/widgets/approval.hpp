#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/event.hpp"
#include "tui/app/widgets/approval_guard.hpp"
#include "tui/app/widgets/transcript.hpp"
#include "tui/render/styled_line.hpp"
#include "platform/terminal/keys.hpp"

// The approval prompt: a tool call waiting for the user's consent, shown in place of the input
// box with its answers; requests arriving meanwhile wait behind it and come newest first. Every
// answer goes back over the request's one-shot channel (a dropped channel reads as Deny) and
// leaves one line in the transcript. What the prompt shows of a call (its label, the "always"
// scope) is the engine's; the prompt works nothing out again.
//
//   auto prompt = show_approval(approval_call(request), std::move(request.responder), now);
//   queue_approval(prompt, approval_call(next), std::move(next.responder));
//   handle_approval_key(app.approval, key, app.transcript, now);  // 'y', 'a', 'n', Enter, Esc, Up, Down, Ctrl+C
//
// The keys of a message typed while the prompt waits are told from answers by the typing guard
// (approval_guard.hpp); handle_approval_key takes the keys it lets through.
namespace zarn::tui::app {

struct ApprovalOption {
  std::string label;
  char32_t key = 0;
  core::ApprovalAnswer answer = core::ApprovalAnswer::Deny;
};

// What a request shows: the tool as the user knows it (its label), the call's arguments (JSON
// text) and their summary, what an "always" answer would cover, and the engine's reason for asking.
struct ApprovalCall {
  std::string tool;
  std::string arguments;
  std::string summary;  // worked out once, when the request arrives
  std::string scope;
  std::optional<std::string> reason;
  bool offer_always = false;
};

struct QueuedApproval {
  ApprovalCall call;
  core::ApprovalResponder responder;
};

struct ApprovalPrompt {
  std::vector<QueuedApproval> queued;  // the last one is shown next
  std::vector<ApprovalOption> options;
  std::optional<ApprovalCall> current;  // absent once its answer was sent
  core::ApprovalResponder responder;
  std::size_t selected = 0;
  bool closed = false;  // no request left: the prompt goes after the key that closed it
  TypingGuard guard;    // tells the keys of a message being typed from answers
};

// What the prompt shows of an engine request: its label, scope and reason as the engine gave them.
ApprovalCall approval_call(const core::ApprovalRequest& request);

std::vector<ApprovalOption> build_approval_options(bool offer_always, std::string_view scope);

// `now`: when the request appears, which the typing guard times from.
ApprovalPrompt show_approval(ApprovalCall call, core::ApprovalResponder responder, MonoTime now);
void queue_approval(ApprovalPrompt& prompt, ApprovalCall call, core::ApprovalResponder responder);
// Shows the last queued request, or marks the prompt closed.
void next_approval(ApprovalPrompt& prompt, MonoTime now);
// Sends the answer for the shown request; a run that has gone away loses it silently.
void answer_approval(ApprovalPrompt& prompt, core::ApprovalAnswer answer);

// The row an answer held by the typing guard would take, when one is held.
std::optional<std::size_t> held_answer_row(const ApprovalPrompt& prompt);

// Whether the key would answer the shown request: Enter, or an option's shortcut typed without
// Control and Alt.
bool answers_approval(const ApprovalPrompt& prompt, const platform::terminal::KeyEvent& key);

// The prompt's keys; `approval` becomes absent when the key closed the prompt. An answer leaves
// its line in the transcript; `now` times the request shown next.
void handle_approval_key(std::optional<ApprovalPrompt>& approval, const platform::terminal::KeyEvent& key,
                         Transcript& transcript, MonoTime now);

}  // namespace zarn::tui::app
