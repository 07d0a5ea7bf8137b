#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "llm/message.hpp"
#include "platform/text/shared_text.hpp"

// The tool messages a run appends, one per call: what its tool gave back, or the engine's words
// for a call whose tool gave nothing, which the model reads in place of a result. The message
// records which of those it was (its tool_outcome), so nothing reads the words back to tell.
//
//   auto message = tool_message(call.id, call.name, user_denied_text(call.name), llm::ToolOutcome::DeniedByUser);
//   message.whisper_targets = run_whisper_targets;
namespace zarn::core::agent {

inline constexpr std::string_view kAbortedText = "User aborted the current operation.";

// "Tool denied: {reason}", or "Tool denied by rule." for a rule that gave no reason.
std::string rule_denied_text(std::string_view reason);
// The reason again, from the content of a call recorded as denied by a rule; empty for none.
std::string_view rule_denied_reason(std::string_view content);
// "User denied execution of {tool}."
std::string user_denied_text(std::string_view tool_name);
// "User cancelled execution of {tool}.": the user stopped the run while the call ran or waited
// to; what it did until then stays done.
std::string cancelled_text(std::string_view tool_name);

// Role tool, the tool's name as author, created now; no whisper targets and no images.
llm::ChatMessage tool_message(std::string tool_call_id, std::string tool_name, platform::text::SharedText content,
                              std::optional<llm::ToolOutcome> outcome = std::nullopt);

}  // namespace zarn::core::agent
