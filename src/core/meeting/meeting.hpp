#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/records.hpp"
#include "core/agent/init.hpp"
#include "core/compact/session.hpp"
#include "core/meeting/sink.hpp"
#include "core/persistence/session_file.hpp"
#include "core/persistence/session_saver.hpp"
#include "core/persistence/timestamp.hpp"
#include "core/router.hpp"
#include "llm/message.hpp"
#include "platform/runtime/error.hpp"

// The conversation both front ends drive: the history, who answers the current user message
// next, mentions between agents, whispers, usage and the saved session. It runs one agent at a
// time and reports everything through its sink; it never prints.
//
//   Meeting meeting(config, setup, {.working_directory = cwd}, sink);   // reply_order filled in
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
  std::optional<std::string> project_instructions{};
  // Empty: one is drawn at the first save. A front end that shows the id before anything is
  // said gives its own.
  std::string session_id{};
  persistence::Timestamp created_at{};  // with `session_id`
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
  enum class Kind { NoAvailableAgents, NoDefaultAgent, RunActive };
  Kind kind = Kind::NoAvailableAgents;
  std::vector<std::string> unavailable;  // NoAvailableAgents: the addressed agents that are not built

  std::string message() const;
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

class Meeting {
 public:
  // Borrows all three; `config.settings.reply_order` must be filled in already.
  Meeting(const config::LoadedConfig& config, const agent::AgentSetup& setup, MeetingOptions options,
          MeetingSink& sink);
  ~Meeting();  // abandons a run still going
  Meeting(const Meeting&) = delete;
  Meeting& operator=(const Meeting&) = delete;

  // Addressing against every configured agent, built or not.
  [[nodiscard]] std::expected<ParsedInput, AddressingError> parse(std::string_view line) const;

  // Appends the user message (`content` is the line, or more: piped input, say), queues the
  // available addressees in place of whatever was still queued and saves the session. An
  // unaddressed line goes to the default addressee. Nothing changes while a run is still going,
  // when an unaddressed line has no default addressee, nor when no addressee is available
  // (unless the options keep such messages).
  [[nodiscard]] std::expected<Submitted, SubmitError> submit(const ParsedInput& parsed, std::string content);

  // Who answers an unaddressed line: the last agent whose run ended without failure, else the
  // first built agent of the reply order.
  [[nodiscard]] std::optional<std::string> default_addressee() const;

  // Starts the next queued agent's run; false when the queue is empty or a run is going.
  bool start_next_agent();

  // The current run's fd for poll(): readable while an event or the run's end waits.
  [[nodiscard]] std::expected<int, platform::runtime::RuntimeError> run_fd();

  // Blocks for the current run's next event, or its end, and handles it.
  Step handle_next_event();
  // Handles what the current run has sent so far without blocking, at most `max_events` of it, so
  // that a chatty run cannot keep the caller from its other work.
  Step handle_available_events(std::size_t max_events = SIZE_MAX);

  // Blocking: runs the queued agents one after another, mentions included, until none is left,
  // or until `stop_fd` (when given) turns readable: the run then going on is left to leave().
  MessageOutcome run_until_idle(int stop_fd = -1);

  // The user stops the current run: its events are no longer read (the run stops at its next
  // send; a tool call still running is cancelled, the commands it started ended), what it had streamed of its answer is
  // kept as "{partial}\n\n[Cancelled by user]" when there was any, the session is saved, and
  // nobody else still queued for this message answers. False when no run was going.
  bool cancel_run(std::string partial_reply);

  // Every way out of the meeting goes through here, so that none loses what was shown: the
  // events the current run has sent are handled, a run still going is cancelled as above with
  // what it streamed since its last tool call, and the saves are waited for, at most `bound`.
  // True when everything is on disk by then.
  bool leave(std::chrono::milliseconds bound);

  // Takes a stored conversation in place of the current one: its history, the usage of each
  // agent's last recorded turn, the agent that answered last, the session's id and creation time.
  // The file is saved again at once, so that it lists as the newest. `loaded` is the stamp the
  // file had when it was read: should another process change the file after it, saves go to a
  // new id instead (on_session_moved). Nothing changes while a run goes on (false).
  bool resume(const persistence::SessionFile& file, std::optional<platform::fs::FileStamp> loaded);
  // Cuts the conversation back to before message `index`, usage and last agent rebuilt from what
  // is kept. Nothing is saved until the next submit, which gives the shortened conversation a
  // session of its own (a new id) and leaves the old file as it was. False while a run goes on.
  bool rewind(std::size_t index);
  bool rewound() const { return rewound_; }
  // After a rewind: the shortened conversation gets a session of its own (a new id) and saves
  // again. The next submit does it; so does a dream.
  void leave_rewound_state();
  persistence::Timestamp created_at() const { return created_at_; }
  // Saves are written off the caller's thread (see SessionSaver); their failures reach the sink
  // from the calls that drive the meeting, or at once from these.
  // Readable while a change in how saves go waits to be reported; -1 when there is none to poll.
  int save_report_fd() const { return saver_.report_fd(); }
  // Tells the sink what changed: on_save_failed once per failing streak, on_save_restored after,
  // on_session_moved when the session went to a new id (session_id() gives it from then on).
  void report_saves();
  // Blocks until every save is written, reports, and tells whether the last one held.
  bool wait_for_saves();

  bool run_active() const { return run_ != nullptr; }
  const RunContext* current_run() const;
  const std::vector<llm::ChatMessage>& history() const { return history_; }
  const ReplyQueue& queue() const { return queue_; }
  const persistence::UsageByAgent& usage_by_agent() const { return usage_by_agent_; }
  const MessageOutcome& message_outcome() const { return outcome_; }
  const std::optional<std::string>& last_agent() const { return last_agent_; }
  // Empty until the first save draws it.
  const std::string& session_id() const { return session_id_; }
  std::filesystem::path sessions_dir() const;
  // The built agents, in the setup's order.
  const std::vector<std::string>& agent_names() const { return names_; }

  // Compaction and memory turns (meeting_memory.cpp).

  // Replaces the older rounds by a summary that `agent_name`'s model writes, keeping the newest
  // `compact_keep_rounds`; backs the session up first and saves it after. Every outcome is told
  // through `write_notice`; a success clears `auto_compact_requested`. False only when a notice
  // could not be written. Does nothing while a run is going.
  [[nodiscard]] bool compact(std::string_view agent_name, bool& auto_compact_requested,
                             const compact::NoticeWriter& write_notice, const compact::CompactOptions& options = {});

  // Appends `content` as a user message whispered to `agent_name` alone and starts that agent's
  // turn on it, with `hidden_tools` not offered to its model. False, changing nothing, while a
  // run is going or when the agent is not built.
  bool start_whispered_turn(const std::string& agent_name, std::string content, std::vector<std::string> hidden_tools);


 private:
  struct Run;

  void handle(AgentEvent event);
  void finish_run();
  void save();

  const config::LoadedConfig& config_;
  const agent::AgentSetup& setup_;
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
  std::unique_ptr<Run> run_;

  std::string session_id_;
  persistence::Timestamp created_at_{};
  bool rewound_ = false;  // saves wait for the next submit, which starts a new session
  // The derived state of a conversation taken over or cut back.
  void rebuild_from_history();
  persistence::SessionSaver saver_;  // last: its destructor writes what still waits
};

}  // namespace zarn::core::meeting
