/*
 * Takes one tool call from its argument text to a single result, with a tool's failure returned as
 * an error result rather than thrown. The text overload parses the arguments and looks the tool
 * up, then hands over to the overload taking a LookedUpCall. That one asks argument_error whether
 * the call may start, sets up the progress relay, runs the tool on the calling thread and finishes
 * the relay before it builds the result.
 */
#include "core/agent/tool_invocation.hpp"

#include <exception>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/json/repeated_key.hpp"
#include "platform/runtime/guarded.hpp"
#include "platform/text/whitespace.hpp"
#include "tools/builtin/argument_schema.hpp"
#include "tools/builtin/builtin_tool_set.hpp"
#include "tools/builtin/catalogue.hpp"
#include "tools/mcp/handler.hpp"

namespace zarn::core::agent {

namespace {

ApprovedCallOutcome error_outcome(std::string content) { return {std::move(content), {}, true}; }

}  // namespace

void ProgressForwarder::finish() {
  // The relay loop ends only when every progress sender is gone, so this side's sender goes before
  // the join; joining first would wait forever. A copy that a tool's thread still holds delays the
  // join until it is dropped as well.
  context = {};
  if (relay && relay->joinable()) relay->join();
  relay.reset();
}

void forward_tool_progress(platform::runtime::ChannelReceiver<std::string> lines, EventSender events) {
  while (auto line = lines.recv()) events.send(ToolOutput{std::move(*line)});
}

ProgressForwarder spawn_progress_forwarder(std::string_view tool_name, const ToolLookup& lookup,
                                           const EventSender& events, const SharedToolSet& tools) {
  ProgressForwarder forwarder;
  if (lookup.catalogue == nullptr || !lookup.catalogue->progress) return forwarder;
  if (tool_name == tools::builtin::kRunAgent) forwarder.context.calling_run = std::make_shared<RunHandle>(events, tools);
  auto [progress, lines] = platform::runtime::make_channel<std::string>();
  try {
    // The thread becomes the receiver's owner but gets its own copy of events. An exception
    // leaving a thread's function would call std::terminate, hence the guard around the loop.
    forwarder.relay.emplace([lines = std::move(lines), events]() mutable {
      auto relayed = platform::runtime::run_guarded("tool progress relay", [&] {
        forward_tool_progress(std::move(lines), std::move(events));
      });
      (void)relayed;  // a relay that failed only loses progress lines
    });
  } catch (const std::system_error&) {
    // Without a relay thread the call still runs; its progress lines are dropped unread.
    return forwarder;
  }
  // Set only once the relay exists, so a tool sees an empty optional rather than a channel nobody
  // reads. A run_agent call keeps its calling_run even without a relay.
  forwarder.context.progress = std::move(progress);
  return forwarder;
}

ApprovedCallOutcome execute_approved_call(nlohmann::json arguments, std::string_view tool_name, const tools::Tool* tool,
                                          const tools::ToolCallContext& context, std::stop_token stop) {
  if (!tool) return error_outcome("Unknown tool: " + std::string(tool_name));
  try {
    // The work is done by the returned operation, not by call(); both are inside the try, so a
    // throw from either becomes an error result.
    tools::ToolOperation operation = tool->call(std::move(arguments), context);
    tools::ToolResult result = operation(std::move(stop));
    if (!result) return error_outcome(result.error().message());
    // A tool that answered can still flag its answer as an error; its content and images are kept
    // then, unlike the error branch above.
    return {std::move(result->content), std::move(result->images), result->is_error};
  } catch (const std::exception& error) {
    return error_outcome(tools::ToolError::execution_failed(error.what()).message());
  } catch (...) {
    return error_outcome(tools::ToolError::execution_failed("unknown exception").message());
  }
}

ToolExecResult execute_tool_call(std::string_view arguments, std::string_view tool_name, std::string_view tool_call_id,
                                 const EventSender& events, const SharedToolSet& tools,
                                 bool protected_path_approved) {
  const ParsedArguments parsed = parse_call_arguments(arguments);
  const ToolLookup lookup = look_up_tool(tool_name, tools.get());
  return execute_tool_call({parsed, arguments, tool_name, tool_call_id, lookup}, events, tools, protected_path_approved);
}

std::optional<std::string> argument_error(const LookedUpCall& call) {
  const tools::Tool* tool = call.lookup.tool;
  // An unknown tool passes here, because execute_approved_call words that failure.
  if (tool == nullptr) return std::nullopt;
  // A server would run an MCP tool without its arguments; what the model meant is unknown.
  if (!call.parsed.value && tools::mcp::is_mcp_tool(*tool) && !platform::text::trim(call.arguments).empty()) {
    return tools::ToolError::invalid_arguments("arguments are not valid JSON: " + call.parsed.error).message();
  }
  // The value kept only the last of the two; the model gets to say which it meant.
  if (call.parsed.value && call.lookup.catalogue && call.lookup.catalogue->unique_members) {
    // Searched in the raw text, since for {"a":1,"a":2} the parsed value shows just a = 2.
    if (const auto key = platform::json::first_repeated_key(call.arguments)) {
      return tools::ToolError::invalid_arguments("duplicate field `" + *key + "`").message();
    }
  }
  // A tool that only bears a built-in's name reads its arguments its own way.
  if (call.lookup.catalogue == nullptr || !tools::builtin::is_builtin_tool(*tool)) return std::nullopt;
  static const nlohmann::json kNull(nullptr);
  // Text that did not parse is checked as null, the same value execute_tool_call would pass on.
  const nlohmann::json& value = call.parsed.value ? *call.parsed.value : kNull;
  if (auto refused = tools::builtin::argument_error(call.tool_name, value)) return refused->message();
  return std::nullopt;
}

ToolExecResult execute_tool_call(const LookedUpCall& call, const EventSender& events, const SharedToolSet& tools,
                                 bool protected_path_approved, std::stop_token stop) {
  if (auto error = argument_error(call)) {
    return ToolExecResult{std::string(call.tool_call_id), std::string(call.tool_name), std::move(*error), {}, true};
  }
  const tools::Tool* tool = call.lookup.tool;
  // The tool takes its arguments by value; the shared parse stays intact for the events.
  nlohmann::json value = call.parsed.value ? *call.parsed.value : nlohmann::json(nullptr);

  ProgressForwarder forwarder = spawn_progress_forwarder(call.tool_name, call.lookup, events, tools);
  forwarder.context.protected_path_approved = protected_path_approved;
  ApprovedCallOutcome outcome =
      execute_approved_call(std::move(value), call.tool_name, tool, forwarder.context, std::move(stop));
  forwarder.finish();
  return {std::string(call.tool_call_id), std::string(call.tool_name), std::move(outcome.content),
          std::move(outcome.images), outcome.is_error};
}

}  // namespace zarn::core::agent
