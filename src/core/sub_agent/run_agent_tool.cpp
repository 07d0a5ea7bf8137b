/*
 * Runs a task handed over by an agent in a nested run and returns the answer as a tool result. At
 * setup build_run_agent_tool equips agents with a tool object and the definition the model sees.
 * At call time run_sub_agent claims the tool's `running` flag, checks the arguments, builds a task
 * config and blocks on run_isolated_task, while a translator thread turns the sub-agent's events
 * into progress lines or passes approval requests to the parent. The relay between them must end
 * before the thread is joined, and the join must precede the answer lines.
 */
#include "core/sub_agent/run_agent_tool.hpp"

#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/agent/tool_invocation.hpp"
#include "core/task/task.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/guarded.hpp"
#include "platform/text/code_points.hpp"
#include "tools/builtin/catalogue.hpp"
#include "tools/result_text.hpp"

namespace zarn::core::sub_agent {

namespace {

// Ends in "Available agents: " because run_agent_tool_definition appends the list directly.
constexpr std::string_view kDescriptionHead =
    "Delegate a task to a specialized Sub-Agent that runs in an isolated context. The Sub-Agent executes the task "
    "independently (with its own message history) and returns the final result. Use this for focused tasks where you "
    "want to avoid polluting the main conversation with intermediate tool calls. Available agents: ";
// Counted in characters, not bytes.
constexpr std::size_t kShownArgumentChars = 80;

using ProgressSender = platform::runtime::ChannelSender<std::string>;

// Clears the claim on every way out of a call, the dropping of the call included.
class RunningClaim {
 public:
  // Does not set the flag itself: it must be built after the caller has won it, or it would clear
  // another call's claim.
  explicit RunningClaim(std::atomic<bool>& running) : running_(running) {}
  RunningClaim(const RunningClaim&) = delete;
  RunningClaim& operator=(const RunningClaim&) = delete;
  ~RunningClaim() { running_.store(false); }

 private:
  std::atomic<bool>& running_;
};

// A missing key, a value of another type and arguments that are no object all give null, so
// callers report them alike. The pointer leads into `arguments` and is valid as long as that is.
const std::string* string_member(const nlohmann::json& arguments, const char* key) {
  if (!arguments.is_object()) return nullptr;
  auto found = arguments.find(key);
  if (found == arguments.end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

tools::ToolResponse error_response(std::string content) { return {std::move(content), {}, true}; }

std::string shown_arguments(const std::string& arguments) {
  std::string_view kept = platform::text::truncate_chars(arguments, kShownArgumentChars);
  // truncate_chars gives a prefix, so equal byte sizes mean nothing was cut. With 80 letters and
  // an "é" the prefix has 80 bytes against 82, and the ellipsis is added.
  if (kept.size() == arguments.size()) return arguments;
  return fmt::format("{}…", kept);
}

// The line an event shows under the run_agent call, if any.
std::optional<std::string> progress_line(const AgentEvent& event) {
  if (const auto* e = std::get_if<ServerToolStarted>(&event)) return fmt::format("🔍 {}...", e->name);
  if (const auto* e = std::get_if<ServerToolUsed>(&event)) {
    if (e->query) return fmt::format("  ✓ {}", *e->query);
    // A search without a query has nothing to show, so it gives no line.
    return std::nullopt;
  }
  if (const auto* e = std::get_if<ToolCallStarted>(&event)) {
    return fmt::format("🔧 {}({})", e->label, shown_arguments(e->arguments));
  }
  if (const auto* e = std::get_if<ToolOutput>(&event)) return fmt::format("  {}", e->text);
  if (const auto* e = std::get_if<ToolResult>(&event)) return fmt::format("  ✓ {}", e->summary);
  if (const auto* e = std::get_if<Retrying>(&event)) {
    return fmt::format("  ⟳ Retrying ({}/{}) in {:.1f}s: {}", e->status.attempt, e->status.max_attempts,
                       e->status.delay_secs, e->status.reason);
  }
  // Text deltas, denials and turn errors end up here and stay silent; the final answer is shown by
  // run_sub_agent instead.
  return std::nullopt;
}

}  // namespace

RunAgentTool::RunAgentTool(config::SamplingConfig sampling_settings, config::PermissionRules rule_lists,
                           std::string root, SharedSessionApprovals approvals, config::ApprovalMode mode,
                           std::vector<SubAgentDefinition> definitions, llm::SharedProvider client)
    : sampling(std::move(sampling_settings)),
      rules(std::move(rule_lists)),
      workspace_root(std::move(root)),
      session_approvals(std::move(approvals)),
      approval_mode(mode),
      provider(std::move(client)) {
  for (auto& definition : definitions) {
    // Copied before the definition is moved, as key and value go into the same call.
    std::string key = definition.name;
    sub_agents.insert_or_assign(std::move(key), std::move(definition));
  }
}

std::string_view RunAgentTool::name() const { return tools::builtin::kRunAgent; }

std::string RunAgentTool::label() const { return std::string(tools::builtin::kRunAgent); }

tools::ToolOperation RunAgentTool::call(nlohmann::json arguments, const tools::ToolCallContext& context) const {
  // The context is held by reference and must outlive the operation. Running it moves the
  // arguments out, so an operation is good for one run.
  return [this, arguments = std::move(arguments), &context](std::stop_token stop) mutable {
    return run_sub_agent(*this, std::move(arguments), context, std::move(stop));
  };
}

tools::ToolDefinition run_agent_tool_definition(const RunAgentTool& tool) {
  std::string listed;
  nlohmann::json names = nlohmann::json::array();
  // The map is ordered by name, which fixes the order of both lists. Two agents give "reviewer:
  // Reviews code; tester: "; an empty description still leaves its colon.
  for (const auto& [name, definition] : tool.sub_agents) {
    if (!listed.empty()) listed += "; ";
    listed += fmt::format("{}: {}", name, definition.description);
    names.push_back(name);
  }
  // The JSON library makes an object of a brace list whose elements are all pairs starting with a
  // string, and an array otherwise. That is why `required` becomes the array of "agent" and
  // "task".
  nlohmann::json parameters = {
      {"type", "object"},
      {"properties",
       {{"agent", {{"type", "string"}, {"description", "Name of the Sub-Agent to invoke."}, {"enum", names}}},
        {"task", {{"type", "string"}, {"description", "Task description for the Sub-Agent."}}}}},
      {"required", {"agent", "task"}},
  };
  return {std::string(tools::builtin::kRunAgent), std::string(kDescriptionHead) + listed, std::move(parameters)};
}

void build_run_agent_tool(std::map<std::string, agent::Agent, std::less<>>& agents,
                          std::vector<SubAgentDefinition> definitions) {
  if (definitions.empty()) return;
  for (auto& [name, agent] : agents) {
    // An agent without tools could offer its sub-agent none, so it gets no delegation either.
    if (!agent.tool_set || agent.tool_set->definitions.empty()) continue;
    // The definitions are copied for each agent, and each tool object has its own `running` flag,
    // so a call by one agent does not block another's.
    auto tool = std::make_unique<RunAgentTool>(agent.config.sampling.value_or(config::SamplingConfig{}), agent.rules,
                                               agent.workspace_root, agent.session_approvals, agent.approval_mode,
                                               definitions, agent.provider_client);
    tool->worker_threads = agent.worker_threads;
    // Built before the tool is moved away below, since it reads the tool's sub-agents.
    tools::ToolDefinition definition = run_agent_tool_definition(*tool);
    (void)tools::register_tool_if_unshared(agent.tool_set, std::move(definition), std::move(tool));
  }
}

std::vector<tools::ToolDefinition> sub_agent_tool_definitions(const std::vector<tools::ToolDefinition>& definitions) {
  std::vector<tools::ToolDefinition> kept;
  kept.reserve(definitions.size());
  for (const auto& definition : definitions) {
    if (definition.name != tools::builtin::kRunAgent) kept.push_back(definition);
  }
  return kept;
}

void forward_sub_agent_progress(EventReceiver relay, std::optional<ProgressSender> progress,
                                std::optional<EventSender> parent) {
  while (auto event = relay.recv()) {
    // Handled ahead of the progress check, so approvals are answered even when nobody wants
    // progress lines.
    if (auto* request = std::get_if<ApprovalRequest>(&*event)) {
      if (parent) {
        // The responder travels inside the event, so the parent's answer goes straight back to the
        // waiting sub-agent without passing through the relay.
        parent->send(std::move(*event));
      } else {
        request->responder.send(ApprovalAnswer::Deny);
      }
      continue;
    }
    if (!progress) continue;
    if (auto line = progress_line(*event)) progress->send(std::move(*line));
  }
}

tools::ToolResult run_sub_agent(const RunAgentTool& tool, nlohmann::json arguments,
                                const tools::ToolCallContext& context, std::stop_token stop) {
  bool expected = false;
  // Test and claim are one atomic step, so of two simultaneous calls exactly one wins. The loser
  // returns before a RunningClaim exists and leaves the winner's flag set.
  if (!tool.running->compare_exchange_strong(expected, true)) return error_response(std::string(kNestingText));
  RunningClaim claim(*tool.running);

  const std::string* agent_name = string_member(arguments, "agent");
  if (!agent_name) return std::unexpected(tools::ToolError::invalid_arguments("missing 'agent' parameter"));
  const std::string* task_text = string_member(arguments, "task");
  if (!task_text) return std::unexpected(tools::ToolError::invalid_arguments("missing 'task' parameter"));

  // The tools come from the calling run, not from the tool object, so the sub-agent works with the
  // set its caller is using.
  agent::SharedToolSet registry = context.calling_run ? context.calling_run->tool_set() : nullptr;
  if (!registry) return std::unexpected(tools::ToolError::execution_failed("tool registry not available in context"));

  auto found = tool.sub_agents.find(*agent_name);
  if (found == tool.sub_agents.end()) return error_response("Unknown sub-agent: " + *agent_name);
  const SubAgentDefinition& definition = found->second;

  std::optional<EventSender> parent;
  // A calling run of another type leaves `parent` empty: approvals are then denied and the run is
  // not tied to a parent's receiver.
  if (const auto* run = dynamic_cast<const agent::RunHandle*>(context.calling_run.get())) parent = run->events();

  // The model is offered the filtered definitions, but the registry stays whole. A sub-agent that
  // calls run_agent anyway therefore reaches this tool and is refused by the `running` flag.
  task::TaskConfig config{
      .provider = tool.provider,
      .registry = registry,
      .tool_definitions = sub_agent_tool_definitions(registry->definitions),
      .sampling = tool.sampling,
      .system_prompt = definition.system_prompt,
      .task = *task_text,
      .agent_name = *agent_name,
      .session_approvals = tool.session_approvals,
      .rules = tool.rules,
      .workspace_root = tool.workspace_root,
      .max_rounds = definition.max_turns,
      .approval_mode = tool.approval_mode,
      .worker_threads = tool.worker_threads,
      .abandoned = {},
      .stop = std::move(stop),
  };
  // Delegated work stops with its parent: once nobody reads the parent's events, the sub-agent
  // is abandoned too.
  if (parent) config.abandoned = [watched = *parent] { return watched.is_closed(); };

  auto [relay_sender, relay_receiver] = make_event_channel();
  std::optional<std::jthread> translator;
  std::optional<platform::runtime::TaskFailure> translator_failure;
  try {
    translator.emplace([&translator_failure, receiver = std::move(relay_receiver), progress = context.progress,
                        parent]() mutable {
      auto done = platform::runtime::run_guarded("sub-agent event forwarder", [&] {
        forward_sub_agent_progress(std::move(receiver), std::move(progress), std::move(parent));
      });
      // Stored outside the thread and read after the join, so it needs no lock.
      if (!done) translator_failure = done.error();
    });
  } catch (const std::system_error& error) {
    // Without a translator the run still goes on; its events are dropped unread, so its
    // approval requests read as Deny.
    translator_failure = platform::runtime::TaskFailure{"sub-agent event forwarder", error.what()};
  }
  parent.reset();

  // The sender is moved into the run because the translator's loop ends when the relay does; one
  // kept here would leave the join waiting.
  task::TaskOutcome outcome = task::run_isolated_task(std::move(config), std::move(relay_sender));

  // Joined before the answer lines are sent, so the tool lines come first.
  if (translator) translator->join();
  if (translator_failure) {
    platform::log::error(kRunAgentLogTarget,
                         fmt::format("sub-agent event forwarder panicked: {}", translator_failure->message()));
  }

  std::string content = std::move(outcome.text);
  // Replaced before the lines are sent, so the placeholder appears both as progress and as the
  // result.
  if (content.empty() && !outcome.is_error) content = std::string(kNoOutputText);
  if (!outcome.is_error && context.progress) {
    ProgressSender progress = *context.progress;
    for (std::string_view line : tools::result_lines(content)) progress.send(fmt::format("  {}", line));
  }
  // The text goes back unsplit, with its own line endings.
  return tools::ToolResponse{std::move(content), {}, outcome.is_error};
}

}  // namespace zarn::core::sub_agent
