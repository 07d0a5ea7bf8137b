#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/records.hpp"
#include "core/agent/init.hpp"
#include "core/compact/session.hpp"
#include "core/memory/prompts.hpp"
#include "core/meeting/set_up.hpp"
#include "core/meeting/sink.hpp"
#include "core/persistence/session_file.hpp"
#include "core/persistence/session_saver.hpp"
#include "core/persistence/store.hpp"
#include "core/persistence/timestamp.hpp"
#include "core/router.hpp"
#include "llm/message.hpp"
#include "platform/runtime/error.hpp"

// The conversation both front ends drive: the history, who answers the current user message
// next, mentions between agents, whispers, usage and the saved session. It runs one agent at a
// time and reports everything through its sink; it never prints.
//
//   Meeting meeting(config, set_up_meeting(config, ...), {.working_directory = cwd}, sink);  // reply order filled
//   auto parsed = meeting.parse(line);
//   if (!parsed) return notice(parsed.error().message());
//   if (auto submitted = meeting.submit(*parsed, parsed->text); !submitted) return notice(...);
//   meeting.run_until_idle();                              // blocking, or step by step:
//
//   meeting.start_next_agent();
//   poll(meeting.run_fd() ...);                            // readable while events wait
//   if (meeting.handle_available_events() == Step::RunEnded && !meeting.start_next_agent()) done();
namespace zarn::core::meeting {

// How long leaving waits for the saves: long enough for a large session on a slow disk, short
// enough to leave within the few seconds a signalled exit is given.
inline constexpr std::chrono::milliseconds kLeaveSaveWait{3000};

struct MeetingOptions {
  std::filesystem::path working_directory{};  // the session is saved in its .zarn/sessions
  // Refuse a line that names nobody (SubmitError::Kind::Unaddressed) instead of giving it to
  // the default addressee. Prompt mode has nobody to fall back on.
  bool require_addressee = false;
  // Keep a user message that no available agent can answer in the history (and the saved
  // session), submitted with nobody queued. Prompt mode refuses it and keeps nothing.
  bool keep_unanswered = false;
};

// Who a user message went to.
struct Submitted {
  // Who the message is for, as a front end shows it and as a whisper's targets: every name of
  // several, the built agents of @all in reply order, the default addressee of an unaddressed line.
  std::vector<std::string> targets;
  std::vector<std::string> queued;       // who answers, in order
  std::vector<std::string> unavailable;  // addressed but not built: left out
};

struct SubmitError {
  enum class Kind { UnknownAddressee, Unaddressed, RunActive, NoDefaultAgent, NoAvailableAgents };
  Kind kind = Kind::NoAvailableAgents;
  std::vector<std::string> unavailable;  // NoAvailableAgents: the addressed agents that are not built
  std::string notice{};                  // UnknownAddressee: which name is no agent's, and whose are

  std::string message() const;
};

// Why a stored session was not taken: it did not load, or a run goes on.
struct ResumeError {
  std::string reason;
  const std::string& message() const { return reason; }
};

// The runs that answered the current user message so far.
struct MessageOutcome {
  std::size_t runs = 0;
  std::size_t failed_runs = 0;
};

enum class Step {
  Idle,      // no run is going (what saves reported was handed to the sink)
  Waiting,   // the run goes on and nothing of it is waiting to be handled
  Handled,   // one event was handled
  RunEnded,  // the run is over: its messages are in the history, saved, and its mentions queued
};

// A compaction the meeting wants run next: asked for, or due after a run past the threshold.
struct Compaction {
  std::string agent;       // whose model writes the summary
  bool automatic = false;  // due, not asked for
};

class Meeting {
 public:
  // Keeps the set-up (agents, servers, instructions, session id); borrows the configuration and
  // the sink. `config.settings.reply_order` must be filled in already.
  Meeting(const config::LoadedConfig& config, MeetingSetup setup, MeetingOptions options, MeetingSink& sink);
  ~Meeting();  // abandons a run still going
  Meeting(const Meeting&) = delete;
  Meeting& operator=(const Meeting&) = delete;

  // Addressing against every configured agent, built or not.
  [[nodiscard]] std::expected<ParsedInput, AddressingError> parse(std::string_view line) const;

  // Appends the user message (`content` is the line, or more: piped input, say), queues the
  // available addressees in place of whatever was still queued and saves the session. An
  // unaddressed line goes to the default addressee. Nothing changes, in the order checked: when a
  // leading @name or #name names no configured agent (a typo, not a line for the default
  // addressee; refused even while a run goes on), for an unaddressed line when the options
  // require an addressee, while a run is still going, when an unaddressed line has no default
  // addressee, nor when no addressee is available (unless the options keep such messages).
  [[nodiscard]] std::expected<Submitted, SubmitError> submit(const ParsedInput& parsed, std::string content);
  // What submit refuses of the line itself, whoever is running: the first two refusals above. For a
  // front end that holds a line back while a run goes on, or reads more input before it submits.
  [[nodiscard]] std::optional<SubmitError> addressing_refusal(const ParsedInput& parsed) const;

  // Who answers an unaddressed line: the last agent whose run ended without failure, else the
  // first built agent of the reply order.
  [[nodiscard]] std::optional<std::string> default_addressee() const;

  // Starts the next queued agent's run; false when the queue is empty or a run is going. A dream
  // whose queue has run empty ends here.
  bool start_next_agent();

  // The current run's fd for poll(): readable while an event or the run's end waits.
  [[nodiscard]] std::expected<int, platform::runtime::RuntimeError> run_fd();

  // Blocks for the current run's next event, or its end, and handles it.
  Step handle_next_event();
  // Handles what the current run has sent so far without blocking, at most `max_events` of it, so
  // that a chatty run cannot keep the caller from its other work.
  Step handle_available_events(std::size_t max_events = SIZE_MAX);

  // Blocking: runs the queued agents one after another, mentions included, until none is left,
  // or until `stop_fd` (when given) turns readable: the run then going on is left to leave(), and
  // no further run starts.
  MessageOutcome run_until_idle(int stop_fd = -1);

  // The user stops the current run: its events are no longer read (the run stops at its next
  // send; a tool call still running is cancelled, the commands it started ended). What it did
  // stays in the conversation: its rounds, the round it was in with each call answered by its
  // result or as cancelled by the user, and what it had streamed of an answer as
  // "{partial}\n\n[Cancelled by user]". The session is saved, and nobody else still queued for
  // this message answers; a dream ends. False when no run was going.
  bool cancel_run();

  // Every way out of the meeting goes through here, so that none loses what was shown: the
  // events the current run has sent are handled, a run still going is cancelled as above, and
  // the saves are waited for, at most `bound`.
  // True when everything is on disk by then.
  bool leave(std::chrono::milliseconds bound);

  // A new, empty conversation under a new id created now: the saves of the old one waited for
  // (what they report goes to the sink first), every tool's session state reset, nothing queued,
  // no usage, nobody answered yet. Nothing is written before the next message. False while a run
  // goes on.
  bool clear(persistence::Timestamp created_at);

  // The saved sessions of the project, newest first (persistence::list_sessions).
  [[nodiscard]] std::expected<std::vector<persistence::SessionSummary>, persistence::PersistenceError>
  list_sessions() const;

  // Loads session `id` of the sessions folder, once the saves are written (the file may be the
  // one a save is writing), and takes it in place of the current conversation: its history, the
  // usage of each agent's last recorded turn, the agent that answered last, the session's id and
  // creation time; every tool forgets the old session and knows the skills the conversation
  // activated. Nothing is written until the conversation changes; should another process change
  // the file after it was read, saves go to a new id instead (on_session_moved).
  // Returns the conversation taken, to be shown again. Nothing changes when the file does not
  // load (an id that could name a file outside the folder is refused) or while a run goes on.
  [[nodiscard]] std::expected<std::span<const llm::ChatMessage>, ResumeError> resume(std::string_view id);
  // Cuts the conversation back to before message `index`, usage, last agent and activated skills
  // rebuilt from what is kept, and returns what is kept. Nothing is saved until the next submit,
  // which gives the shortened conversation a session of its own (a new id) and leaves the old
  // file as it was. None while a run goes on.
  std::optional<std::span<const llm::ChatMessage>> rewind(std::size_t index);
  bool rewound() const { return rewound_; }
  // After a rewind: the shortened conversation gets a session of its own (a new id) and saves
  // again. The next submit does it; so does a dream.
  void leave_rewound_state();
  persistence::Timestamp created_at() const { return created_at_; }
  // Saves are written off the caller's thread (see SessionSaver); their failures reach the sink
  // from the calls that drive the meeting, or at once from these.
  // Readable while a change in how saves go waits to be reported; -1 when there is none to poll.
  int save_report_fd() const { return saver_->report_fd(); }
  // Tells the sink what changed: on_save_failed at the first failed save of a streak,
  // on_save_failed_again at each later one, on_save_restored after, on_session_moved when the
  // session went to a new id (session_id() gives it from then on).
  void report_saves();
  // The last save reported failed, none holding since: its file and why.
  const std::optional<persistence::SaveReport>& save_failure() const { return save_failure_; }
  // Blocks until every save is written, reports, and tells whether the last one held.
  bool wait_for_saves();

  bool run_active() const { return run_ != nullptr; }
  const std::vector<llm::ChatMessage>& history() const { return history_; }
  const ReplyQueue& queue() const { return queue_; }
  const persistence::UsageByAgent& usage_by_agent() const { return usage_by_agent_; }
  // Empty until the first save draws it.
  const std::string& session_id() const { return session_id_; }
  std::filesystem::path sessions_dir() const;
  // The built agents, in the setup's order.
  const std::vector<std::string>& agent_names() const { return names_; }
  const MeetingSetup& set_up() const { return setup_; }
  // Of the current user message, or of the dream under way.
  const std::optional<std::vector<std::string>>& whisper_targets() const { return whisper_targets_; }
  // The tools withheld from the runs answering it.
  const std::optional<std::vector<std::string>>& hidden_tools() const { return hidden_tools_; }

  // Starts the set-up's MCP servers and adds `run_agent` (add_meeting_tools), for a set-up whose
  // tools were deferred; one warning per server that failed.
  std::vector<std::string> start_tools(const tools::mcp::McpStartOptions& options);

  // Compaction and memory turns (meeting_memory.cpp).

  // A compaction with `agent`'s model, to be run once nobody works; a later request replaces one
  // not yet taken.
  void request_compaction(std::string agent) { compaction_request_ = std::move(agent); }
  // The compaction to run now: the one asked for, else the due one with the first agent of the
  // reply order once nobody is queued. A due compaction without that agent built is dropped.
  // Nothing while a run goes on.
  std::optional<Compaction> take_compaction();

  // Replaces the older rounds by a summary that `job.agent`'s model writes, keeping the newest
  // `compact_keep_rounds`; backs the session up first and saves it after. Every outcome is told
  // through `write_notice`. A success clears a due compaction; an automatic one clears it whatever
  // the outcome. False only when a notice could not be written. Does nothing while a run is going.
  // May run on a thread of its own: it never calls the sink, and what its save reports waits for
  // report_saves on the thread that drives the meeting.
  [[nodiscard]] bool compact(const Compaction& job, const compact::NoticeWriter& write_notice,
                             const compact::CompactOptions& options = {});

  // `agent_name` consolidates its memory: the dream instruction whispered to it alone, its tools
  // but the file tools hidden from its model; once its queue has run empty, or on cancel, the
  // memory folder is tidied. A dream after a rewind goes into a session of its own. False,
  // changing nothing else, while a run is going or when the agent is not built.
  bool start_dream(const std::string& agent_name, memory::MemoryScope scope);

 private:
  friend struct MeetingProbe;
  struct Run;

  void handle(AgentEvent event);
  void finish_run();
  void save();
  // Appends `content` as a user message whispered to `agent_name` alone and starts that agent's
  // turn on it, with `hidden_tools` not offered to its model.
  bool start_whispered_turn(const std::string& agent_name, std::string content, std::vector<std::string> hidden_tools);
  void end_dream();
  // Every tool of every agent forgets the session's state, then learns the skills the history
  // activated.
  void reset_tools();

  const config::LoadedConfig& config_;
  MeetingSetup setup_;  // before the run, which uses its agents, so that it goes after
  MeetingOptions options_;
  MeetingSink& sink_;
  std::vector<std::string> configured_;      // every configured agent, in configuration order
  std::vector<std::string> names_;           // built agents, in the setup's order
  std::vector<std::string> session_agents_;  // built agents, in configuration order

  std::vector<llm::ChatMessage> history_;
  ReplyQueue queue_;
  MentionRouting routing_;
  std::optional<std::vector<std::string>> whisper_targets_;  // of the current user message
  std::optional<std::vector<std::string>> hidden_tools_;     // withheld from the runs answering it
  persistence::UsageByAgent usage_by_agent_;
  MessageOutcome outcome_;
  std::optional<std::string> last_agent_;  // whose run last ended without failure
  std::optional<std::string> compaction_request_;
  // A run ended whose prompt reached `auto_compact_threshold`: the conversation is compacted
  // automatically once nobody works or waits to answer.
  bool compaction_due_ = false;
  bool dreaming_ = false;
  std::unique_ptr<Run> run_;

  std::string session_id_;
  persistence::Timestamp created_at_{};
  bool rewound_ = false;  // saves wait for the next submit, which starts a new session
  // Takes the loaded file in place of the conversation (see resume); `loaded` is its stamp then.
  void take_stored(const persistence::SessionFile& file, std::optional<platform::fs::FileStamp> loaded);
  // The derived state of a conversation taken over or cut back.
  void rebuild_from_history();
  std::optional<persistence::SaveReport> save_failure_;
  // Last: its destructor writes what still waits. A new conversation gets a saver of its own.
  std::optional<persistence::SessionSaver> saver_;
};

}  // namespace zarn::core::meeting
