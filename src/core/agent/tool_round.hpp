#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/agent/turn_context.hpp"
#include "core/agent/tool_invocation.hpp"
#include "llm/message.hpp"

// One round of tool calls: every call judged by the approval chain first, then refused, run
// together, run one by one or asked about, and one tool message per call appended.
//
//   if (run_tool_round(context, conversation, run_messages, calls) == RoundOutcome::Aborted) return;
//
// Events of a round, in order: denied calls (ToolCallStarted, ToolDenied); ToolCallStarted of the
// calls that run together and their progress; per call run alone its ToolCallStarted and
// progress; per asked call ToolCallStarted, ApprovalRequest and progress; then per result its
// preview lines and ToolResult. An Abort ends the run with TurnError, and still gives every call
// of the round a tool message, so no assistant tool call is left without a result.
namespace zarn::core::agent {

enum class RoundOutcome { Finished, Aborted };

inline constexpr std::string_view kAbortedText = "User aborted the current operation.";

// The results the engine writes for a call it did not run. A saved session keeps only the text,
// so a replay reads them back from it to show the call as it was shown live, not as done.
std::string rule_denied_text(std::string_view reason);
std::string user_denied_text(std::string_view tool_name);
struct NotRun {
  enum class Kind { DeniedByRule, DeniedByUser, Aborted };
  Kind kind = Kind::Aborted;
  std::string reason;  // DeniedByRule: the rule's reason, empty when it gave none
};
// None for a result the tool gave (or that names another tool's denial).
std::optional<NotRun> not_run_result(std::string_view content, std::string_view tool_name);

RoundOutcome run_tool_round(AgentTurnContext& context, std::vector<llm::ChatMessage>& conversation,
                            std::vector<llm::ChatMessage>& run_messages, std::span<const llm::ToolCall> calls);

// The ToolOutput lines shown for a result: the shown lines of a successful MCP or fetch_url
// result and the notice of how many more there were (tools/result_text.hpp, which a replay
// shows the same way); nothing for other results. `lookup` is the tool as the call's facts
// found it (look_up_tool).
std::vector<std::string> result_preview(const ToolExecResult& result, const ToolLookup& lookup);

// The one line of the ToolResult event: "error: {first line}" (cut to 120 bytes with "…"), or
// the last parenthesised note of a successful result, or "done".
std::string summarize_tool_result(const ToolExecResult& result);

}  // namespace zarn::core::agent
