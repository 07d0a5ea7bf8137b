/*
 * Carries the meeting's two memory jobs, compacting the conversation and dreaming, which start
 * only between agent runs. take_compaction hands out a pending job, and compact does it on the
 * meeting's own history and usage, saving through the saver. A dream takes the ordinary way
 * instead: it is queued as a whispered turn to one agent, and end_dream tidies the memory
 * afterwards.
 */
#include <chrono>
#include <utility>

#include "core/meeting/meeting.hpp"
#include "core/memory/dream_tools.hpp"
#include "core/memory/index_file.hpp"
#include "core/persistence/store.hpp"

namespace zarn::core::meeting {

// A compaction somebody asked for comes first and is emptied as it is taken, so it is handed out
// once. An automatic one also waits for the queue to empty, and leaves compaction_due_ set, since
// compact still reads it.
std::optional<Compaction> Meeting::take_compaction() {
  if (run_) return std::nullopt;
  if (auto agent = std::exchange(compaction_request_, std::nullopt)) {
    return Compaction{.agent = std::move(*agent), .automatic = false};
  }
  if (!compaction_due_ || !queue_.empty()) return std::nullopt;
  const auto& order = config_.settings.reply_order;
  if (!order.empty() && setup_.agents.agents.contains(order.front())) {
    return Compaction{.agent = order.front(), .automatic = true};
  }
  compaction_due_ = false;
  return std::nullopt;
}

[[nodiscard]] bool Meeting::compact(const Compaction& job, const compact::NoticeWriter& write_notice,
                                    const compact::CompactOptions& options) {
  if (run_) return true;
  // A save still being written would land over the compacted file. Waited for without reporting:
  // the sink is the driving thread's alone (report_fd wakes it).
  (void)saver_->wait_idle();
  bool due = compaction_due_;  // cleared by a success
  compact::CompactionSession record{
      .agents = setup_.agents.agents,
      .conversation = history_,
      .usage_by_agent = usage_by_agent_,
      .session = compact::SessionIdentity{.sessions_dir = sessions_dir(),
                                          .session_id = session_id_,
                                          .agents = session_agents_,
                                          .cwd = options_.working_directory,
                                          .created_at = created_at_},
      .settings = config_.settings,
      .auto_compact_requested = due,
      // Through the saver, which keeps clear of a file another process changed.
      .save_compacted = [this] { save(); },
  };
  const bool shown = compact::compact_session_with(record, job.agent, write_notice, options);
  // An automatic job clears the flag even when it fails, so it is not tried again at once. After a
  // failed job on request, due is still true and the automatic one remains pending.
  compaction_due_ = !job.automatic && due;
  (void)saver_->wait_idle();  // compaction ends with the compacted session on disk
  return shown;
}

bool Meeting::start_dream(const std::string& agent_name, memory::MemoryScope scope) {
  const auto found = setup_.agents.agents.find(agent_name);
  if (run_ || found == setup_.agents.agents.end()) return false;
  leave_rewound_state();  // a dream after a rewind goes into a session of its own
  const auto& tool_set = found->second.tool_set;
  // Only an agent with a tool set has names to hide.
  std::vector<std::string> hidden =
      tool_set ? memory::non_file_tool_names(tool_set->definitions) : std::vector<std::string>{};
  dreaming_ = true;
  if (start_whispered_turn(agent_name, memory::build_dream_prompt(scope, agent_name), std::move(hidden))) return true;
  // No run will come to end this dream, so the flag set above is taken back here.
  end_dream();
  return false;
}

void Meeting::end_dream() {
  if (!dreaming_) return;
  dreaming_ = false;
  memory::clean_memory_after_dream(options_.working_directory.string());
}

bool Meeting::start_whispered_turn(const std::string& agent_name, std::string content,
                                   std::vector<std::string> hidden_tools) {
  // The same targets mark the message and the run that answers it, which keeps both from the other
  // agents.
  whisper_targets_ = std::vector<std::string>{agent_name};
  hidden_tools_ = std::move(hidden_tools);
  queue_.assign({agent_name});
  routing_ = MentionRouting{.routing = config_.settings.agent_to_agent_routing,
                            .max_rounds = config_.settings.agent_to_agent_max_rounds};
  outcome_ = {};
  history_.push_back(llm::ChatMessage{.role = llm::MessageRole::User,
                                      .content = std::move(content),
                                      .addressee = agent_name,
                                      .whisper_targets = whisper_targets_,
                                      .created_at = std::chrono::system_clock::now()});
  // The prompt is in the history and handed to the saver before the agent starts.
  save();
  return start_next_agent();
}


}  // namespace zarn::core::meeting
