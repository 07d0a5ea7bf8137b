#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/agent/permission.hpp"
#include "core/agent/turn_context.hpp"
#include "core/event.hpp"
#include "platform/text/shared_text.hpp"
#include "tools/tool.hpp"
#include "tools/tool_set.hpp"

// Running one tool call that may run: its arguments decoded, its progress lines relayed as
// ToolOutput while it runs, and whatever it gives back turned into one result for the model.
//
//   ToolExecResult result = execute_tool_call(call.arguments, call.name, call.id, events, tools);
//   // every progress line of the call has been sent by now; failures are is_error results
namespace zarn::core::agent {

struct ToolExecResult {
  std::string tool_call_id;
  std::string tool_name;
  platform::text::SharedText content;  // shared with the tool message made of it
  std::vector<tools::ToolImage> images;
  bool is_error = false;
  std::optional<llm::ToolOutcome> outcome{};  // present: the engine's words, the tool did not answer
};

struct ApprovedCallOutcome {
  std::string content;
  std::vector<tools::ToolImage> images;
  bool is_error = false;
};

// The calling run as run_agent sees it: its event sender and its tool set.
class RunHandle final : public tools::CallingRun {
 public:
  RunHandle(EventSender events, SharedToolSet tools) : events_(std::move(events)), tools_(std::move(tools)) {}
  std::shared_ptr<const tools::ToolSet> tool_set() const override { return tools_; }
  const EventSender& events() const { return events_; }

 private:
  EventSender events_;
  SharedToolSet tools_;
};

// The context of one call and the thread relaying its progress, if it has one. For `shell` and
// `run_agent` the context carries a progress sender; for `run_agent` also a RunHandle.
struct ProgressForwarder {
  std::optional<std::jthread> relay;  // declared first: the context must go before the join
  tools::ToolCallContext context;

  // Drops the engine's progress sender and waits until the relay has sent every line.
  void finish();
};

ProgressForwarder spawn_progress_forwarder(std::string_view tool_name, const ToolLookup& lookup,
                                           const EventSender& events, const SharedToolSet& tools);

// Sends each line as ToolOutput until every progress sender is gone; failed sends are ignored,
// so a tool never blocks on a front end that went away.
void forward_tool_progress(platform::runtime::ChannelReceiver<std::string> lines, EventSender events);

// Runs the tool to the end on this thread; a null `tool` fails as unknown. Never throws.
// `stop` cancels the call.
ApprovedCallOutcome execute_approved_call(nlohmann::json arguments, std::string_view tool_name, const tools::Tool* tool,
                                          const tools::ToolCallContext& context, std::stop_token stop = {});

// Arguments that are not one JSON value reach the tool as null, which it rejects in its words.
// `protected_path_approved`: the user approved the call knowing its path is protected.
ToolExecResult execute_tool_call(std::string_view arguments, std::string_view tool_name, std::string_view tool_call_id,
                                 const EventSender& events, const SharedToolSet& tools,
                                 bool protected_path_approved = false);

// One call as the round runs it: its arguments parsed already, `arguments` their text as the
// model sent it, and the tool looked up in `tools` when its facts were read.
struct LookedUpCall {
  const ParsedArguments& parsed;
  std::string_view arguments;
  std::string_view tool_name;
  std::string_view tool_call_id;
  const ToolLookup& lookup;
};
ToolExecResult execute_tool_call(const LookedUpCall& call, const EventSender& events, const SharedToolSet& tools,
                                 bool protected_path_approved = false, std::stop_token stop = {});

// The error the call fails with, as the model is shown it, when its arguments do not fit its tool:
// not JSON for an MCP tool, a member given twice, or what the tool's own decoding refuses. Such a
// call never runs, so the round answers it with this before any rule or question.
std::optional<std::string> argument_error(const LookedUpCall& call);

}  // namespace zarn::core::agent
