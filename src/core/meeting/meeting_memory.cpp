#include <chrono>
#include <utility>

#include "core/meeting/meeting.hpp"
#include "core/persistence/store.hpp"

namespace zarn::core::meeting {

[[nodiscard]] bool Meeting::compact(std::string_view agent_name, bool& auto_compact_requested,
                                    const compact::NoticeWriter& write_notice, const compact::CompactOptions& options) {
  if (run_) return true;
  // A save still being written would land over the compacted file.
  wait_for_saves();
  compact::CompactionSession record{
      .agents = setup_.agents,
      .conversation = history_,
      .usage_by_agent = usage_by_agent_,
      .session = persistence::SessionState{.rewound = false,
                                           .sessions_dir = sessions_dir(),
                                           .session_id = session_id_,
                                           .agents = session_agents_,
                                           .cwd = options_.working_directory,
                                           .conversation = {},
                                           .created_at = created_at_,
                                           .usage_by_agent = nullptr},
      .settings = config_.settings,
      .auto_compact_requested = auto_compact_requested,
      // Through the saver, which keeps clear of a file another process changed.
      .save_compacted = [this] { save(); },
  };
  const bool shown = compact::compact_session_with(record, agent_name, write_notice, options);
  wait_for_saves();  // compaction ends with the compacted session on disk
  return shown;
}

bool Meeting::start_whispered_turn(const std::string& agent_name, std::string content,
                                   std::vector<std::string> hidden_tools) {
  if (run_ || !setup_.agents.contains(agent_name)) return false;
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
  save();
  return start_next_agent();
}


}  // namespace zarn::core::meeting
