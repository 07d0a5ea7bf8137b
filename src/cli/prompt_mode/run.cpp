#include "cli/prompt_mode/run.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/prompt_mode/piped_input.hpp"
#include "config/instructions.hpp"
#include "config/load.hpp"
#include "core/agent/init.hpp"
#include "core/agent/prepare.hpp"
#include "core/persistence/session_file.hpp"
#include "core/persistence/store.hpp"
#include "core/router.hpp"
#include "platform/log/log.hpp"

namespace zarn::cli::prompt_mode {
namespace {

namespace fs = std::filesystem;
namespace log = platform::log;
namespace persistence = core::persistence;
using core::agent::Agent;
using core::agent::AgentSetup;

constexpr std::string_view kLogTarget = "zarn::prompt_mode";

void say(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

std::string joined(const std::vector<std::string>& names, std::string_view separator) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += separator;
    out += name;
  }
  return out;
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Where the conversation of this call is saved, rewritten whole after every step.
struct PromptSession {
  fs::path sessions_dir{};
  std::string session_id{};
  fs::path cwd{};
  std::vector<std::string> agents{};  // configured order, built agents only
  persistence::Timestamp created_at{};
};

PromptSession open_session(const fs::path& cwd, const config::LoadedConfig& config, const AgentSetup& setup) {
  PromptSession session;
  session.sessions_dir = cwd / ".zarn" / "sessions";
  session.cwd = cwd;
  std::error_code error;
  fs::create_directories(session.sessions_dir, error);
  if (error) {
    log::warn(kLogTarget, "Failed to create sessions directory", {{"error", log::display(error.message())}});
  }
  for (const auto& agent : config.agents) {
    if (setup.agents.contains(agent.name)) session.agents.push_back(agent.name);
  }
  session.session_id = persistence::new_session_id(session.sessions_dir);
  session.created_at = std::chrono::system_clock::now();
  return session;
}

void save_prompt_session(const PromptSession& session, const std::vector<llm::ChatMessage>& history,
                         const persistence::UsageByAgent& usage_by_agent) {
  const auto file = persistence::build_session_file(session.agents, session.session_id, session.cwd, history,
                                                    session.created_at, usage_by_agent);
  auto written =
      persistence::write_session_file(persistence::session_file_path(session.sessions_dir, session.session_id), file);
  if (!written) {
    log::warn(kLogTarget, "Failed to save session", {{"error", log::display(written.error().message())}});
  }
}

std::optional<std::string> addressee_of(const core::ParsedInput& parsed) {
  switch (parsed.target.kind) {
    case core::AddressTarget::Kind::All: return "all";
    case core::AddressTarget::Kind::One:
    case core::AddressTarget::Kind::Many: return joined(parsed.target.names, ",");
    case core::AddressTarget::Kind::Unaddressed: break;
  }
  return std::nullopt;
}

std::optional<std::vector<core::agent::OtherAgent>> other_agents_of(const AgentSetup& setup, std::string_view speaker,
                                                                    std::uint32_t max_rounds) {
  if (max_rounds == 0) return std::nullopt;
  std::vector<core::agent::OtherAgent> others;
  for (const auto& [name, agent] : setup.agents) {
    if (name != speaker) others.push_back({name, agent.config.display_name});
  }
  return others;
}

llm::ChatMessage final_answer(AgentRunOutcome& outcome, const std::string& agent_name,
                              const std::optional<std::vector<std::string>>& whisper_targets) {
  llm::ChatMessage answer = llm::assistant_message(std::move(outcome.reply), agent_name);
  answer.server_tool_uses = std::move(outcome.server_tool_uses);
  answer.thinking_blocks = std::move(outcome.thinking_blocks);
  answer.raw_content_blocks = std::move(outcome.raw_content_blocks);
  answer.usage = outcome.usage;
  answer.whisper_targets = whisper_targets;
  return answer;
}

// Everything that lives from the first run to the last.
class PromptRun {
 public:
  PromptRun(const PromptModeIo& io, const config::LoadedConfig& config, const AgentSetup& setup, bool json)
      : io_(io), config_(config), setup_(setup), json_(json) {
    for (const auto& [name, agent] : setup_.agents) names_.push_back(name);
  }

  int run(const core::ParsedInput& parsed, std::string final_prompt, core::ReplyQueue queue,
          const fs::path& cwd, std::optional<std::string> instructions) {
    instructions_ = std::move(instructions);
    if (parsed.whisper) {
      const auto targets = core::resolve_targets(parsed, config_.settings.reply_order, names_, std::nullopt);
      whisper_targets_ = std::vector<std::string>(targets.begin(), targets.end());
    }
    history_.push_back(llm::ChatMessage{.role = llm::MessageRole::User,
                                        .content = std::move(final_prompt),
                                        .addressee = addressee_of(parsed),
                                        .whisper_targets = whisper_targets_});
    session_ = open_session(cwd, config_, setup_);
    save_prompt_session(session_, history_, usage_by_agent_);

    routing_ = core::MentionRouting{.routing = config_.settings.agent_to_agent_routing,
                                    .max_rounds = config_.settings.agent_to_agent_max_rounds};
    while (auto next = core::take_next(queue, routing_)) {
      const auto found = setup_.agents.find(*next);
      if (found == setup_.agents.end()) continue;
      run_agent(found->second, queue);
    }
    return had_error_ ? 1 : 0;
  }

 private:
  void run_agent(const Agent& agent, core::ReplyQueue& queue) {
    const std::string& name = agent.config.name;
    auto events = core::agent::spawn_agent_turn(agent, history_, instructions_,
                                                other_agents_of(setup_, name, routing_.max_rounds), whisper_targets_,
                                                std::nullopt);
    if (!json_ && !first_run_) say(io_.streams.out, "\n");
    first_run_ = false;

    AgentRunOutcome outcome =
        print_agent_run(whisper_targets_, std::move(events), name, json_, whisper_targets_.has_value(), io_.streams);
    had_error_ = had_error_ || outcome.had_error;
    if (outcome.usage) persistence::add_usage(usage_by_agent_, name, *outcome.usage);
    std::move(outcome.messages.begin(), outcome.messages.end(), std::back_inserter(history_));
    const bool failed = outcome.had_error;
    const std::string reply = outcome.reply;
    if (!(failed && reply.empty())) history_.push_back(final_answer(outcome, name, whisper_targets_));
    save_prompt_session(session_, history_, usage_by_agent_);

    if (failed || routing_.max_rounds == 0) return;
    std::vector<std::string> mentions = core::extract_mentions(reply, names_, name);
    if (whisper_targets_) {
      std::erase_if(mentions, [&](const std::string& mention) { return !contains(*whisper_targets_, mention); });
    }
    core::route_mentions(queue, routing_, mentions);
  }

  const PromptModeIo& io_;
  const config::LoadedConfig& config_;
  const AgentSetup& setup_;
  bool json_;
  std::vector<std::string> names_;  // the agent map's keys, in its order
  std::optional<std::string> instructions_;
  std::optional<std::vector<std::string>> whisper_targets_;
  std::vector<llm::ChatMessage> history_;
  persistence::UsageByAgent usage_by_agent_;
  core::MentionRouting routing_;
  PromptSession session_;
  bool had_error_ = false;
  bool first_run_ = true;
};

// The queue without the addressed agents that were not built. When nothing is left but something
// was addressed, they are named and the call must end: running nobody is not a success.
bool drop_unavailable(const core::ParsedInput& parsed, const config::LoadedConfig& config,
                      const std::vector<std::string>& available, core::ReplyQueue& queue, std::FILE* err) {
  std::vector<std::string> missing;
  for (const auto& name : core::resolve_targets(parsed, config.settings.reply_order, available, std::nullopt)) {
    if (!contains(available, name) && !contains(missing, name)) missing.push_back(name);
  }
  std::erase_if(queue, [&](const std::string& name) { return contains(missing, name); });
  if (missing.empty() || !queue.empty()) return true;
  say(err, fmt::format("Warning: Agent unavailable: {}\n", joined(missing, ", ")));
  say(err, "Error: No available agents to process the request\n");
  return false;
}

}  // namespace

int run_prompt_mode(config::LoadedConfig config, std::filesystem::path working_directory, std::string prompt,
                    bool json, bool approval_mode_given) {
  return run_prompt_mode_with(PromptModeIo{.input_fd = STDIN_FILENO, .streams = process_streams()},
                              std::move(config), std::move(working_directory), std::move(prompt), json,
                              approval_mode_given);
}

int run_prompt_mode_with(const PromptModeIo& io, config::LoadedConfig config, std::filesystem::path working_directory,
                         std::string prompt, bool json, bool approval_mode_given) {
  std::FILE* err = io.streams.err;
  config::fill_reply_order(config);
  std::vector<std::string> configured;
  for (const auto& agent : config.agents) configured.push_back(agent.name);

  auto parsed = core::parse_addressing(prompt, configured);
  if (!parsed) {
    say(err, fmt::format("Error: {}\n", parsed.error().message()));
    return 2;
  }
  if (parsed->target.kind == core::AddressTarget::Kind::Unaddressed) {
    say(err, "Error: Prompt mode requires @agent or @all addressing\n");
    return 2;
  }
  std::string final_prompt = prompt_with_piped_input(io.input_fd, prompt, err);

  AgentSetup setup = core::agent::init_agents(config, working_directory);
  if (setup.agents.empty()) {
    std::string text = "Error: No agents could be initialized\n";
    for (const auto& warning : setup.warnings) text += fmt::format("  {}\n", warning);
    say(err, text);
    return 2;
  }
  // Without a mode on the command line nothing may stop for consent; the chain's own questions
  // (protected paths, ask rules) still come and are denied.
  if (!approval_mode_given) {
    for (auto& [name, agent] : setup.agents) agent.approval_mode = config::ApprovalMode::FullAuto;
  }
  auto instructions = config::load_project_instructions(working_directory);

  std::vector<std::string> available;
  for (const auto& [name, agent] : setup.agents) available.push_back(name);
  core::ReplyQueue queue = core::build_reply_queue(*parsed, config.settings.reply_order, available, std::nullopt);
  if (!drop_unavailable(*parsed, config, available, queue, err)) return 2;

  PromptRun run(io, config, setup, json);
  return run.run(*parsed, std::move(final_prompt), std::move(queue), working_directory, std::move(instructions));
}

}  // namespace zarn::cli::prompt_mode
