#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "config/enums.hpp"
#include "config/records.hpp"
#include "core/agent/turn_context.hpp"
#include "core/event.hpp"
#include "core/session_approvals.hpp"
#include "llm/provider.hpp"
#include "tools/tool_set.hpp"

// One agent turn loop over a conversation of its own (a system prompt and a task), run on the
// calling thread; only its events and its final text come back.
//
//   auto [forward, events] = make_event_channel();
//   TaskOutcome outcome = run_isolated_task(std::move(config), std::move(forward));
//   // `events` saw every event of the run, ending with its TurnComplete or TurnError
namespace zarn::core::task {

struct TaskConfig {
  llm::SharedProvider provider;
  agent::SharedToolSet registry;
  std::vector<tools::ToolDefinition> tool_definitions;  // what the model is shown
  config::SamplingConfig sampling;
  std::string system_prompt;
  std::string task;
  std::string agent_name;
  SharedSessionApprovals session_approvals;
  config::PermissionRules rules;
  std::string workspace_root;
  std::uint32_t max_rounds = agent::kDefaultMaxToolRounds;
  config::ApprovalMode approval_mode = config::ApprovalMode::Suggest;
  std::uint64_t worker_threads = agent::kDefaultWorkerThreads;
  // Once this says true the run is treated as abandoned: its event channel is closed, so the loop
  // stops as a run whose front end went away does. Absent: the run always goes to its end.
  std::function<bool()> abandoned;
  std::stop_token stop{};  // the calling tool's cancel, passed on to the task's own tool calls
};

struct TaskOutcome {
  std::string text;
  bool is_error = false;
};

struct CollectedRun {
  std::string text;
  bool is_error = false;
};

inline constexpr std::string_view kRelayFailedText = "task consumer panicked";

// Never fails: the run's failures come back as an outcome with is_error set.
TaskOutcome run_isolated_task(TaskConfig config, EventSender forward);

// Passes every event on to `forward` (a closed forward channel drops them) and keeps the final
// text; stops at the run's final event or when the run channel ends. With `abandoned`, it also
// stops, closing the run channel, once that says true.
CollectedRun relay_task_events(EventReceiver events, EventSender forward,
                               const std::function<bool()>& abandoned = {});

}  // namespace zarn::core::task
