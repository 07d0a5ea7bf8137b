// A conversation taken from its saved form (resume) or cut back (rewind).
#include <algorithm>
#include <chrono>

#include "core/meeting/meeting.hpp"
#include "core/persistence/store.hpp"

namespace zarn::core::meeting {

bool Meeting::resume(const persistence::SessionFile& file, std::optional<platform::fs::FileStamp> loaded) {
  if (run_) return false;
  wait_for_saves();
  history_ = persistence::conversation_from(file);
  session_id_ = file.session.id;
  saver_.adopt(session_id_, loaded);
  created_at_ = file.session.created_at;
  rewound_ = false;
  rebuild_from_history();
  save();
  return true;
}

bool Meeting::rewind(std::size_t index) {
  if (run_) return false;
  if (index < history_.size()) history_.resize(index);
  rewound_ = true;
  rebuild_from_history();
  return true;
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
