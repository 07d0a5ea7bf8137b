/*
 * Drives one conversation in which queued agents answer one at a time. submit checks a line,
 * records it in the history and fills the queue; start_next_agent takes a name off the queue and
 * spawns its run; the event calls pass what the run sends to the sink and to the run's collector.
 * When the run's channel closes, finish_run moves the collected messages into the history, saves,
 * and queues the agents the reply mentions. run_ is set exactly while a run goes on, and submit,
 * the starting of agents and the event calls all depend on it.
 */
#include "core/meeting/meeting.hpp"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <stop_token>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "config/paths.hpp"
#include "core/agent/prepare.hpp"
#include "core/meeting/addressee.hpp"
#include "core/meeting/run_collector.hpp"
#include "core/persistence/store.hpp"

namespace zarn::core::meeting {
namespace {

namespace persistence = core::persistence;

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Several names become one text, alice and bob giving "alice,bob". default_agent counts only for
// an unaddressed line.
std::optional<std::string> addressee_of(const ParsedInput& parsed, const std::optional<std::string>& default_agent) {
  switch (parsed.target.kind) {
    case AddressTarget::Kind::All: return std::string(kAllAddressee);
    case AddressTarget::Kind::One:
    case AddressTarget::Kind::Many: return join_addressee(parsed.target.names);
    case AddressTarget::Kind::Unaddressed: break;
  }
  return default_agent;
}

// Agents are told about the others only when they may hand over to them.
std::optional<std::vector<agent::OtherAgent>> other_agents_of(const agent::AgentSetup& setup,
                                                              std::string_view speaker, std::uint32_t max_rounds) {
  if (max_rounds == 0) return std::nullopt;
  std::vector<agent::OtherAgent> others;
  for (const auto& [name, built] : setup.agents) {
    if (name != speaker) others.push_back({name, built.config.display_name});
  }
  return others;
}

}  // namespace

std::string SubmitError::message() const {
  switch (kind) {
    case Kind::UnknownAddressee: return notice;
    case Kind::Unaddressed: return "Prompt mode requires @agent or @all addressing";
    case Kind::RunActive: return "An agent is still answering";
    case Kind::NoDefaultAgent: return "No agents available — use @name to specify a target agent";
    case Kind::NoAvailableAgents: break;
  }
  return "No available agents to process the request";
}

namespace {

// Whatever ends a run's life here (its end, a cancel, the meeting going away) cancels a tool call
// it may still be in, so that a command it started does not run on unwatched.
struct StopOnDrop {
  std::stop_source source;
  StopOnDrop() = default;
  // A moved-from stop_source has no stop state left, so the destructor of the emptied object does
  // nothing. That is what lets start_next_agent move its local into the Run without stopping the
  // turn it has just spawned.
  StopOnDrop(StopOnDrop&&) = default;
  StopOnDrop& operator=(StopOnDrop&&) = default;
  ~StopOnDrop() { source.request_stop(); }
};

}  // namespace

struct Meeting::Run {
  RunContext context;
  EventReceiver events;
  RunCollector collector;
  // Declared last and so destroyed first: the stop is requested before the receiver goes away.
  StopOnDrop stop{};
};

// The session id and creation time are read from the member setup_, because the parameter has been
// moved from by then. This relies on setup_ being declared before them in the class.
Meeting::Meeting(const config::LoadedConfig& config, MeetingSetup setup, MeetingOptions options, MeetingSink& sink)
    : config_(config),
      setup_(std::move(setup)),
      options_(std::move(options)),
      sink_(sink),
      session_id_(setup_.session_id),
      created_at_(setup_.created_at),
      saver_(std::in_place) {
  for (const auto& agent : config_.agents) {
    configured_.push_back(agent.name);
    if (setup_.agents.agents.contains(agent.name)) session_agents_.push_back(agent.name);
  }
  for (const auto& [name, built] : setup_.agents.agents) names_.push_back(name);
}

// Defined here because unique_ptr needs the complete Run to delete it, and the header only
// declares that type.
Meeting::~Meeting() = default;

std::filesystem::path Meeting::sessions_dir() const { return config::sessions_directory(options_.working_directory); }

std::vector<std::string> Meeting::start_tools(const tools::mcp::McpStartOptions& options) {
  return add_meeting_tools(setup_.agents, setup_.mcp, config_, options);
}

[[nodiscard]] std::expected<ParsedInput, AddressingError> Meeting::parse(std::string_view line) const {
  return parse_addressing(line, configured_);
}

std::optional<std::string> Meeting::default_addressee() const {
  if (last_agent_) return last_agent_;
  for (const std::string& name : config_.settings.reply_order) {
    if (contains(names_, name)) return name;
  }
  return std::nullopt;
}

std::optional<SubmitError> Meeting::addressing_refusal(const ParsedInput& parsed) const {
  if (auto unknown = unknown_addressee_notice(parsed, configured_)) {
    return SubmitError{
        .kind = SubmitError::Kind::UnknownAddressee, .unavailable = {}, .notice = std::move(*unknown)};
  }
  if (options_.require_addressee && parsed.target.kind == AddressTarget::Kind::Unaddressed) {
    return SubmitError{.kind = SubmitError::Kind::Unaddressed, .unavailable = {}, .notice = {}};
  }
  return std::nullopt;
}

// Every refusal comes before the first change to a member, so a refused line leaves the meeting as
// it was. Success only fills the queue; the caller still has to start the first agent.
[[nodiscard]] std::expected<Submitted, SubmitError> Meeting::submit(const ParsedInput& parsed, std::string content) {
  if (auto refused = addressing_refusal(parsed)) return std::unexpected(std::move(*refused));
  if (run_) return std::unexpected(SubmitError{.kind = SubmitError::Kind::RunActive, .unavailable = {}, .notice = {}});
  std::optional<std::string> fallback;
  if (parsed.target.kind == AddressTarget::Kind::Unaddressed) {
    fallback = default_addressee();
    if (!fallback) {
      return std::unexpected(SubmitError{.kind = SubmitError::Kind::NoDefaultAgent, .unavailable = {}, .notice = {}});
    }
  }
  Submitted submitted{.targets = resolve_targets(parsed, config_.settings.reply_order, names_, fallback),
                      .queued = {},
                      .unavailable = {}};
  // Repeated names are dropped here but stay in targets. For alice, bob, alice with bob not built,
  // queued is alice and unavailable is bob.
  for (const std::string& name : submitted.targets) {
    auto& into = contains(names_, name) ? submitted.queued : submitted.unavailable;
    if (!contains(into, name)) into.push_back(name);
  }
  if (submitted.queued.empty() && !options_.keep_unanswered) {
    return std::unexpected(
        SubmitError{.kind = SubmitError::Kind::NoAvailableAgents,
                    .unavailable = std::move(submitted.unavailable),
                    .notice = {}});
  }

  // Whisper targets and hidden tools belong to one message, so those of the last one are cleared
  // even when this one sets none.
  whisper_targets_.reset();
  hidden_tools_.reset();
  if (parsed.whisper) whisper_targets_ = submitted.targets;
  queue_.assign(submitted.queued.begin(), submitted.queued.end());
  routing_ = MentionRouting{.routing = config_.settings.agent_to_agent_routing,
                            .max_rounds = config_.settings.agent_to_agent_max_rounds};
  outcome_ = {};
  // Must come before save(), which writes nothing while rewound_ is set.
  leave_rewound_state();
  history_.push_back(llm::ChatMessage{.role = llm::MessageRole::User,
                                      .content = std::move(content),
                                      .addressee = addressee_of(parsed, fallback),
                                      .whisper_targets = whisper_targets_});
  save();
  return submitted;
}

bool Meeting::start_next_agent() {
  if (run_) return false;
  while (auto next = take_next(queue_, routing_)) {
    const auto found = setup_.agents.agents.find(*next);
    // A queued name without a built agent is skipped, and the loop tries the next one.
    if (found == setup_.agents.agents.end()) continue;
    const agent::Agent& agent = found->second;
    StopOnDrop stop;
    // Shared by the turn and the collector, so it lives until both have let go of it.
    auto journal = std::make_shared<agent::RunJournal>();
    EventReceiver events = agent::spawn_agent_turn(agent, history_, setup_.project_instructions,
                                                   other_agents_of(setup_.agents, *next, routing_.max_rounds),
                                                   whisper_targets_, hidden_tools_, stop.source.get_token(), journal);
    run_ = std::make_unique<Run>(Run{.context = {.agent_name = *next, .whisper_targets = whisper_targets_},
                                     .events = std::move(events),
                                     .collector = RunCollector(*next, whisper_targets_, std::move(journal)),
                                     .stop = std::move(stop)});
    return true;
  }
  // Reached only when take_next has nothing more to give, not when a run was already going.
  end_dream();
  return false;
}

[[nodiscard]] std::expected<int, platform::runtime::RuntimeError> Meeting::run_fd() {
  if (!run_) return std::unexpected(platform::runtime::RuntimeError{"no agent is running"});
  return run_->events.pollable_fd();
}

Step Meeting::handle_next_event() {
  // Done before the check for a run, so that save results reach the sink even while nobody is
  // answering.
  report_saves();
  if (!run_) return Step::Idle;
  auto event = run_->events.recv();
  if (!event) {
    finish_run();
    return Step::RunEnded;
  }
  handle(std::move(*event));
  return Step::Handled;
}

Step Meeting::handle_available_events(std::size_t max_events) {
  report_saves();
  if (!run_) return Step::Idle;
  for (std::size_t handled = 0; handled < max_events; ++handled) {
    auto event = run_->events.try_recv();
    if (!event) {
      // Only a closed channel ends the run; any other error means that nothing is waiting now.
      if (event.error() != platform::runtime::RecvError::Closed) return Step::Waiting;
      finish_run();
      return Step::RunEnded;
    }
    handle(std::move(*event));
  }
  // The limit was reached and more may be waiting: with max_events 2 and five events sent, two are
  // handled and the caller has to call again.
  return Step::Handled;
}

namespace {

// Waits for the run's next event or the stop; true on the stop.
bool stop_comes_first(int run_fd, int stop_fd) {
  std::array<pollfd, 2> fds{pollfd{stop_fd, POLLIN, 0}, pollfd{run_fd, POLLIN, 0}};
  while (::poll(fds.data(), fds.size(), -1) < 0 && errno == EINTR) {
  }
  // Only the stop's entry is looked at, so the stop wins when both are readable. A signal that
  // interrupts the wait just starts it again.
  return (fds[0].revents & POLLIN) != 0;
}

bool stopped_now(int stop_fd) {
  if (stop_fd < 0) return false;
  pollfd fd{stop_fd, POLLIN, 0};
  return ::poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN) != 0;
}

}  // namespace

MessageOutcome Meeting::run_until_idle(int stop_fd) {
  // Nobody starts after the stop: a request sent then would be answered to nobody.
  while (run_ || (!stopped_now(stop_fd) && start_next_agent())) {
    auto fd = run_fd();
    // Without a stop to watch, or without an fd to poll, the run is read to its end with blocking
    // calls. In the second case the stop is next looked at before another run starts.
    if (stop_fd < 0 || !fd) {
      while (handle_next_event() != Step::RunEnded) {
      }
      continue;
    }
    if (stop_comes_first(*fd, stop_fd)) break;
    handle_available_events();
  }
  return outcome_;
}

bool Meeting::cancel_run() {
  if (!run_) return false;
  // The Run leaves run_ at once but lives until this function returns, when its destructor
  // requests the stop. A cancelled run is not counted in outcome_, does not become last_agent_,
  // and causes no on_run_finished.
  const std::unique_ptr<Run> run = std::move(run_);
  // Read while the run is still going: its end stops the tool call it is in.
  RunRecord record = std::move(run->collector).stopped();
  std::move(record.messages.begin(), record.messages.end(), std::back_inserter(history_));
  save();
  queue_.clear();
  end_dream();
  return true;
}

bool Meeting::leave(std::chrono::milliseconds bound) {
  // A run whose end is already waiting is finished normally; only one still going is cancelled.
  // Both paths save, so the wait for the saver has to come after them.
  if (run_ && handle_available_events() != Step::RunEnded) cancel_run();
  const std::optional<bool> held = saver_->wait_idle_for(bound);
  report_saves();
  return held.value_or(false);
}

void Meeting::handle(AgentEvent event) {
  // The sink goes first because the collector takes the event by move.
  deliver(sink_, run_->context, event);
  run_->collector.add(std::move(event));
}

void Meeting::finish_run() {
  // run_ is emptied before any sink call, so a sink that asks sees no active run. The local keeps
  // the Run alive, since context refers into it.
  std::unique_ptr<Run> run = std::move(run_);
  // Read before finish() consumes the collector. Without a final event the sink has not heard of
  // the failure yet, and the record must then carry an error, as it is dereferenced below.
  const bool had_final_event = run->collector.ended();
  RunRecord record = std::move(run->collector).finish();
  const RunContext& context = run->context;
  if (!had_final_event) sink_.on_turn_error(context, *record.error);

  ++outcome_.runs;
  if (record.failed()) ++outcome_.failed_runs;
  // Added before save(), so that the session file includes this run's usage.
  if (record.usage) persistence::add_usage(usage_by_agent_, context.agent_name, *record.usage);
  const auto threshold = config_.settings.auto_compact_threshold;
  // A threshold of 0 never triggers. With 1000, a prompt of 1000 tokens makes a compaction due and
  // one of 999 does not. This only sets the flag; no compaction runs here.
  if (threshold && *threshold >= 1 && record.usage && record.usage->prompt_tokens >= *threshold) {
    compaction_due_ = true;
  }
  std::move(record.messages.begin(), record.messages.end(), std::back_inserter(history_));
  save();

  if (!record.failed()) last_agent_ = context.agent_name;
  RunReport report{.failed = record.failed(), .routed = {}};
  if (!record.failed() && routing_.max_rounds > 0) {
    std::vector<std::string> mentions = extract_mentions(record.reply, names_, context.agent_name);
    // A whisper stays among its targets.
    if (whisper_targets_) {
      // If alice, answering a whisper to alice and bob, mentions bob and carol, only bob can be
      // queued.
      std::erase_if(mentions, [&](const std::string& mention) { return !contains(*whisper_targets_, mention); });
    }
    report.routed = route_mentions(queue_, routing_, mentions);
  }
  // Told last, when the history, the last agent and the queue already reflect this run.
  sink_.on_run_finished(context, report);
}

void Meeting::save() {
  if (rewound_) return;  // the file keeps the conversation from before the rewind
  const std::filesystem::path dir = sessions_dir();
  // The id and the creation time are drawn together at the first save, so a conversation without
  // one has no id yet.
  if (session_id_.empty()) {
    session_id_ = persistence::new_session_id(dir);
    created_at_ = std::chrono::system_clock::now();
  }
  saver_->save(dir, session_id_,
              persistence::build_session_file(session_agents_, session_id_, options_.working_directory, history_,
                                              created_at_, usage_by_agent_));
}

void Meeting::report_saves() {
  for (persistence::SaveReport& report : saver_->take_reports()) {
    if (report.moved) {
      // A report may concern a session the meeting has since left; the current id changes only if
      // it is the one that moved.
      if (session_id_ == report.moved->from) session_id_ = report.moved->to;
      sink_.on_session_moved(*report.moved);
    } else if (report.error) {
      save_failure_ = report;
      if (report.again) {
        sink_.on_save_failed_again(report.file, *report.error);
      } else {
        sink_.on_save_failed(report.file, *report.error);
      }
    } else {
      save_failure_.reset();
      sink_.on_save_restored(report.file);
    }
  }
}

bool Meeting::wait_for_saves() {
  const bool held = saver_->wait_idle();
  // Reporting after the wait lets the sink hear of the saves that were just waited for.
  report_saves();
  return held;
}

}  // namespace zarn::core::meeting
