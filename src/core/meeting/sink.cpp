/*
 * Hands one AgentEvent to the MeetingSink callback for its type. std::visit finds the type the
 * event holds, and the if constexpr chain picks the call for it at compile time. Some callbacks
 * get the whole item, others just the field they need.
 */
#include "core/meeting/sink.hpp"

#include <type_traits>
#include <utility>
#include <variant>

namespace zarn::core::meeting {

void deliver(MeetingSink& sink, const RunContext& run, AgentEvent& event) {
  std::visit(
      [&](auto& item) {
        using E = std::decay_t<decltype(item)>;
        if constexpr (std::is_same_v<E, RunStarted>) {
          sink.on_run_started(run, item);
        } else if constexpr (std::is_same_v<E, ThinkingDelta>) {
          sink.on_thinking(run, item.text);
        } else if constexpr (std::is_same_v<E, TextDelta>) {
          sink.on_text(run, item.text);
        } else if constexpr (std::is_same_v<E, ServerToolStarted>) {
          sink.on_server_tool_started(run, item);
        } else if constexpr (std::is_same_v<E, ServerToolUsed>) {
          sink.on_server_tool_used(run, item);
        } else if constexpr (std::is_same_v<E, ToolCallStarted>) {
          sink.on_tool_call_started(run, item);
        } else if constexpr (std::is_same_v<E, ToolOutput>) {
          sink.on_tool_output(run, item);
        } else if constexpr (std::is_same_v<E, ToolResult>) {
          sink.on_tool_result(run, item);
        } else if constexpr (std::is_same_v<E, TurnComplete>) {
          // Just the answer is passed on; the turn's messages stay in the event for whoever takes
          // it next.
          sink.on_turn_complete(run, item.answer);
        } else if constexpr (std::is_same_v<E, TurnError>) {
          sink.on_turn_error(run, item.message);
        } else if constexpr (std::is_same_v<E, ApprovalRequest>) {
          // The one item given away as an rvalue, which is why the event comes in as non-const;
          // afterwards its request may be moved-from.
          sink.on_approval_request(run, std::move(item));
        } else if constexpr (std::is_same_v<E, ToolDenied>) {
          sink.on_tool_denied(run, item);
        } else {
          // A new event type without a branch of its own stops the build here instead of being
          // reported as a retry.
          static_assert(std::is_same_v<E, Retrying>);
          sink.on_retrying(run, item.status);
        }
      },
      event);
}

}  // namespace zarn::core::meeting
