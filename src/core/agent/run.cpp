/*
 * Starts an agent run on its own detached thread and reports failures as events, since nobody can
 * join the thread or receive an exception from it. spawn_run hands the inputs to run_agent_task,
 * which guards run_with_context; that fills in missing parts, builds the turn context and runs the
 * agent loop under a second guard. The inner guard handles errors from the loop, the outer one
 * those from the set-up.
 */
#include "core/agent/run.hpp"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "core/agent/agent_loop.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/guarded.hpp"

namespace zarn::core::agent {

namespace {

constexpr std::string_view kLogTarget = "zarn_core::agent";

void report_failure(EventSender& events, std::string message) {
  // Logged first, because the send below moves the message away.
  platform::log::error(kLogTarget, "agent run failed", {{"error", message}});
  events.send(TurnError{std::move(message), {}});
}

}  // namespace

// Names are compared exactly and the original order is kept; an excluded name that matches no
// definition has no effect.
std::vector<tools::ToolDefinition> filter_tool_definitions(std::span<const tools::ToolDefinition> definitions,
                                                           std::span<const std::string> excluded_tools) {
  std::vector<tools::ToolDefinition> kept;
  kept.reserve(definitions.size());
  for (const auto& definition : definitions) {
    if (std::find(excluded_tools.begin(), excluded_tools.end(), definition.name) == excluded_tools.end()) {
      kept.push_back(definition);
    }
  }
  return kept;
}

// The callback owns its sender, so it does not depend on the caller's copy staying alive.
llm::RetryCallback make_retry_reporter(EventSender events) {
  return [events = std::move(events)](const llm::RetryStatus& status) mutable {
    events.send(Retrying{status});
  };
}

namespace {

void run_with_context(RunInputs& inputs) {
  if (!inputs.provider) return report_failure(inputs.events, "the agent has no provider");
  // Runs built without tools or without a shared memory still get empty ones of their own.
  if (!inputs.tools) inputs.tools = std::make_shared<const tools::ToolSet>();
  if (!inputs.session_approvals) inputs.session_approvals = make_session_approvals();

  AgentTurnContext context{
      .whisper_targets = std::move(inputs.whisper_targets),
      .provider = *inputs.provider,
      .tools = inputs.tools,
      .tool_definitions = filter_tool_definitions(inputs.tools->definitions, inputs.excluded_tools),
      .sampling = inputs.sampling,
      .on_status = make_retry_reporter(inputs.events),
      .events = inputs.events,
      .agent_name = inputs.agent_name,
      .session_approvals = *inputs.session_approvals,
      .rules = inputs.rules,
      .workspace_root = inputs.workspace_root,
      .max_tool_rounds = inputs.max_tool_rounds,
      .approval_mode = inputs.approval_mode,
      .stop = inputs.stop,
      .worker_threads = inputs.worker_threads,
      .journal = inputs.journal ? std::move(inputs.journal) : std::make_shared<RunJournal>(),
  };
  auto looped = platform::runtime::run_guarded("agent run", [&] { run_agent_loop(context, inputs.conversation); });
  // If the loop already sent its final event before failing, a second one is held back.
  if (!looped && !context.final_event_sent) report_failure(inputs.events, looped.error().message());
}

}  // namespace

// An exception leaving a thread's function would end the whole process, so even the failure report
// is guarded.
void run_agent_task(RunInputs inputs) noexcept {
  auto done = platform::runtime::run_guarded("agent run", [&] { run_with_context(inputs); });
  if (!done) {
    // Only the set-up can have failed here; the loop's own failures were reported inside.
    auto reported = platform::runtime::run_guarded("agent run", [&] { report_failure(inputs.events, done.error().message()); });
    (void)reported;
  }
}

void spawn_run(RunInputs inputs) {
  // Copied before the inputs move into the lambda; if the thread cannot start, this is the sender
  // still usable for the report.
  EventSender fallback = inputs.events;
  try {
    std::thread([inputs = std::move(inputs)]() mutable { run_agent_task(std::move(inputs)); }).detach();
  } catch (const std::system_error& error) {
    report_failure(fallback, std::string("could not start the agent run: ") + error.what());
  }
}

}  // namespace zarn::core::agent
