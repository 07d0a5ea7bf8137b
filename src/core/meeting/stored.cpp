// A conversation started again (clear), taken from its saved form (resume) or cut back (rewind).
#include <algorithm>
#include <chrono>
#include <set>

#include "core/meeting/meeting.hpp"
#include "core/persistence/store.hpp"
#include "tools/builtin/activate_skill.hpp"

namespace zarn::core::meeting {

namespace {

// The skills whose content a tool result of the conversation brought.
std::set<std::string, std::less<>> activated_skills(std::span<const llm::ChatMessage> conversation) {
  std::set<std::string, std::less<>> names;
  for (const llm::ChatMessage& message : conversation) {
    if (message.role != llm::MessageRole::Tool) continue;
    if (const auto name = tools::builtin::delivered_skill(message.content.view())) names.emplace(*name);
  }
  return names;
}

}  // namespace

void Meeting::reset_tools() {
  const auto skills = activated_skills(history_);
  for (const auto& [name, agent] : setup_.agents.agents) {
    if (!agent.tool_set) continue;
    for (const auto& [tool_name, tool] : agent.tool_set->tools) {
      tool->reset_session();
      for (const std::string& skill : skills) tool->mark_activated(skill);
    }
  }
}

bool Meeting::clear(persistence::Timestamp created_at) {
  if (run_) return false;
  history_.clear();
  reset_tools();
  wait_for_saves();  // a last failed save is still told, before the new conversation starts
  saver_.emplace();  // whatever the old saves went through is none of the new session's business
  save_failure_.reset();
  rewound_ = false;
  rebuild_from_history();
  hidden_tools_.reset();
  session_id_ = persistence::new_session_id(sessions_dir());
  created_at_ = created_at;
  return true;
}

std::expected<std::vector<persistence::SessionSummary>, persistence::PersistenceError> Meeting::list_sessions() const {
  return persistence::list_sessions(sessions_dir());
}

std::expected<std::span<const llm::ChatMessage>, ResumeError> Meeting::resume(std::string_view id) {
  wait_for_saves();
  auto loaded = persistence::load_session_stamped(sessions_dir(), id);
  if (!loaded) return std::unexpected(ResumeError{loaded.error().message()});
  if (run_) return std::unexpected(ResumeError{"an agent is still answering"});
  take_stored(loaded->file, loaded->stamp);
  return history_;
}

void Meeting::take_stored(const persistence::SessionFile& file, std::optional<platform::fs::FileStamp> loaded) {
  history_ = persistence::conversation_from(file);
  session_id_ = file.session.id;
  saver_->adopt(session_id_, loaded);
  created_at_ = file.session.created_at;
  rewound_ = false;
  rebuild_from_history();
  reset_tools();
  // Not saved: a file rewritten unchanged would only make another process that has it open
  // take it for changed and move its conversation to a new id.
}

std::optional<std::span<const llm::ChatMessage>> Meeting::rewind(std::size_t index) {
  if (run_) return std::nullopt;
  if (index < history_.size()) history_.resize(index);
  rewound_ = true;
  rebuild_from_history();
  reset_tools();
  return history_;
}

// Usage is each agent's most recent recorded turn; the last agent, whoever answered last.
void Meeting::rebuild_from_history() {
  usage_by_agent_.clear();
  last_agent_.reset();
  queue_.clear();
  whisper_targets_.reset();
  outcome_ = {};
  for (auto it = history_.rbegin(); it != history_.rend(); ++it) {
    if (it->role != llm::MessageRole::Assistant || !it->agent_name) continue;
    if (!last_agent_) last_agent_ = *it->agent_name;
    if (it->usage && !usage_by_agent_.contains(*it->agent_name)) {
      usage_by_agent_[*it->agent_name] = {it->usage->prompt_tokens, it->usage->completion_tokens};
    }
  }
}

// The first message sent after a rewind starts the shortened conversation's own session.
void Meeting::leave_rewound_state() {
  if (!rewound_) return;
  rewound_ = false;
  session_id_ = persistence::new_session_id(sessions_dir());
  created_at_ = std::chrono::system_clock::now();
}

}  // namespace zarn::core::meeting
