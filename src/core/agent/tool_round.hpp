#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/agent/tool_invocation.hpp"
#include "core/agent/turn_context.hpp"
#include "llm/message.hpp"

// One round of tool calls: every call judged by the approval chain first, then refused, run
// together, run one by one or asked about, and one tool message per call appended.
//
//   if (run_tool_round(context, conversation, run_messages, calls) != RoundOutcome::Finished) return;
//
// Events of a round, in order: denied calls (ToolCallStarted, ToolDenied); ToolCallStarted of the
// calls that run together and their progress; per call run alone its ToolCallStarted and
// progress; per asked call ToolCallStarted, ApprovalRequest and progress; then per result its
// preview lines and ToolResult. An Abort ends the run with TurnError, and still gives every call
// of the round a tool message, so no assistant tool call is left without a result. Each result
// goes into the run's journal as its call ends, and each tool message as it is appended, so a run
// stopped inside the round leaves what its calls did.
namespace zarn::core::agent {

// Aborted: the user aborted at a question, and the run was ended with TurnError. Abandoned: the
// receiver went away, and the calls not started yet were left so.
enum class RoundOutcome { Finished, Aborted, Abandoned };

RoundOutcome run_tool_round(AgentTurnContext& context, std::vector<llm::ChatMessage>& conversation,
                            std::vector<llm::ChatMessage>& run_messages, std::span<const llm::ToolCall> calls);

// The ToolOutput lines shown for a result: the shown lines of a successful MCP or fetch_url
// result and the notice of how many more there were (tools/result_text.hpp, which a replay
// shows the same way); nothing for other results. `lookup` is the tool as the call's facts
// found it (look_up_tool).
std::vector<std::string> result_preview(const ToolExecResult& result, const ToolLookup& lookup);

// The one line of the ToolResult event (tools::result_summary).
std::string summarize_tool_result(const ToolExecResult& result);

}  // namespace zarn::core::agent
