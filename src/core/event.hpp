#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "llm/message.hpp"
#include "llm/provider.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/oneshot.hpp"

// What an agent run tells its front end, over one channel per run.
//
//   auto [events, receiver] = make_event_channel();
//   events.send(RunStarted{"alice", "Alice", "cyan"});
//   ... hand `events` to the run ...
//   while (auto event = receiver.recv()) {
//     if (auto* ask = std::get_if<ApprovalRequest>(&*event)) ask->responder.send(ApprovalAnswer::Approve);
//   }   // ends after TurnComplete or TurnError, once every sender is gone
//
// Dropping the receiver abandons the run: queued events are destroyed with it, so an unread
// ApprovalRequest reads as Deny.
namespace zarn::core {

enum class ApprovalAnswer : std::uint8_t { Approve = 0, ApproveAlways = 1, Deny = 2, Abort = 3 };

using ApprovalResponder = platform::runtime::OneShotSender<ApprovalAnswer>;
using ApprovalAnswerReceiver = platform::runtime::OneShotReceiver<ApprovalAnswer>;

// Blocks for the front end's answer; a responder dropped without one counts as Deny.
ApprovalAnswer wait_for_approval(ApprovalAnswerReceiver& answer);

// A call's arguments read once, where the run takes the call from the model's answer; the
// rules, the memory, the tool and the front ends all read this value. Shared and never changed,
// so the events of one call can carry it across threads.
struct ParsedArguments {
  std::shared_ptr<const nlohmann::json> value;  // null: the text is not one JSON value
  std::string error;                            // the parser's message when it is not

  const nlohmann::json* get() const { return value.get(); }
};

ParsedArguments parse_call_arguments(std::string_view text);

struct RunStarted {
  std::string agent_name;
  std::string display_name;
  std::string color;
};
struct ThinkingDelta {
  std::string text;
};
struct TextDelta {
  std::string text;
};
struct ServerToolStarted {
  std::string name;
};
struct ServerToolUsed {
  std::string name;
  std::optional<std::string> query;
};
struct ToolCallStarted {
  std::string name;
  std::string label;
  std::string arguments;  // the JSON text exactly as the model sent it
  ParsedArguments parsed{};
};
struct ToolOutput {
  std::string text;  // one line
};
struct ToolResult {
  std::string name;
  std::string summary;
};
// The messages of both final events are those the run appended during its tool rounds. A
// completed run's answer is the assistant message of its last round, ready for the history: its
// text, thinking and raw blocks, the server tool uses of every round, the usage summed over the
// rounds and the run's whisper targets.
struct TurnComplete {
  std::vector<llm::ChatMessage> messages;
  llm::ChatMessage answer;
};
struct TurnError {
  std::string message;
  std::vector<llm::ChatMessage> messages;
};
// `label` and `scope` are the approval chain's own: the tool as the user knows it (an MCP tool's
// "mcp:server/tool") and what an ApproveAlways answer would remember (a shell command's keys
// joined with ", ", a fetch's host, or the label), so no front end works them out again.
struct ApprovalRequest {
  std::string tool_name;
  std::string label{};
  std::string arguments;  // the JSON text exactly as the model sent it
  std::string scope{};
  std::optional<std::string> reason{};
  ApprovalResponder responder;
  bool allow_always = false;  // whether the front end may offer ApproveAlways
  ParsedArguments parsed{};
};
struct ToolDenied {
  std::string name;
  std::string reason;
};
struct Retrying {
  llm::RetryStatus status;
};

// The alternatives keep the order the event protocol lists them in, RunStarted first. Receivers
// dispatch on the type (meeting::deliver), never on the index.
using AgentEvent = std::variant<RunStarted, ThinkingDelta, TextDelta, ServerToolStarted, ServerToolUsed,
                                ToolCallStarted, ToolOutput, ToolResult, TurnComplete, TurnError,
                                ApprovalRequest, ToolDenied, Retrying>;

using EventSender = platform::runtime::ChannelSender<AgentEvent>;
using EventReceiver = platform::runtime::ChannelReceiver<AgentEvent>;

// A run's events. A send of streamed text waits while kQueuedTextBytes of it are queued, so that
// a run reads its answer from the network no faster than the receiver shows it, beyond that, and
// a long answer is held by the run's text once rather than a second time in the queue.
inline constexpr std::size_t kQueuedTextBytes = std::size_t{4} << 20;
std::pair<EventSender, EventReceiver> make_event_channel();

}  // namespace zarn::core
