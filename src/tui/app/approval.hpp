#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/event.hpp"
#include "tui/app/transcript.hpp"
#include "tui/render/styled_line.hpp"
#include "platform/terminal/keys.hpp"

// The approval prompt: a tool call waiting for the user's consent, shown in place of the input
// box with its answers; requests arriving meanwhile wait behind it and come newest first. Every
// answer goes back over the request's one-shot channel (a dropped channel reads as Deny) and
// leaves one line in the transcript.
//
//   auto prompt = show_approval(call, responder);   // the first request
//   queue_approval(prompt, next_call, next_responder);
//   handle_approval_key(app.approval, key, app.transcript);  // 'y', 'a', 'n', Enter, Esc, Up, Down, Ctrl+C
namespace zarn::tui::app {

struct ApprovalOption {
  std::string label;
  char32_t key = 0;
  core::ApprovalAnswer answer = core::ApprovalAnswer::Deny;
};

// What a request shows: the tool as the user knows it (its label), the call's arguments (JSON
// text), what an "always" answer would cover, and the engine's reason for asking.
struct ApprovalCall {
  std::string tool;
  std::string arguments;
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
};

// `tool` is the call's tool name (which tools have a narrower scope), `label` what is shown.
// shell: the simple commands of "command" joined with ", "; fetch_url: the URL's host; any other
// tool, or arguments that do not say: the label.
std::string always_approve_scope(std::string_view tool, std::string_view label, std::string_view arguments);
// The call of an engine request, with `label` for its tool.
ApprovalCall approval_call(const core::ApprovalRequest& request, std::string label);

std::vector<ApprovalOption> build_approval_options(bool offer_always, std::string_view scope);

ApprovalPrompt show_approval(ApprovalCall call, core::ApprovalResponder responder);
void queue_approval(ApprovalPrompt& prompt, ApprovalCall call, core::ApprovalResponder responder);
// Shows the last queued request, or marks the prompt closed.
void next_approval(ApprovalPrompt& prompt);
// Sends the answer for the shown request; a run that has gone away loses it silently.
void answer_approval(ApprovalPrompt& prompt, core::ApprovalAnswer answer);

std::vector<render::StyledLine> render_approval_prompt(const ApprovalPrompt& prompt);
// The rendered lines and the top border the viewport draws above them.
std::uint16_t approval_prompt_height(const ApprovalPrompt& prompt);

// The prompt's keys; `approval` becomes absent when the key closed the prompt. An answer leaves
// its line in the transcript.
void handle_approval_key(std::optional<ApprovalPrompt>& approval, const platform::terminal::KeyEvent& key,
                         Transcript& transcript);

}  // namespace zarn::tui::app
