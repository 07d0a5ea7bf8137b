#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/records.hpp"
#include "core/agent/init.hpp"
#include "core/compact/compact.hpp"
#include "core/persistence/session_file.hpp"
#include "core/persistence/timestamp.hpp"
#include "llm/message.hpp"

// Compaction of the meeting's session: looks the agent up, backs the session up, summarises,
// swaps the conversation in and saves it, telling the user each step as a notice.
//
//   CompactionSession record{.agents = setup.agents, .conversation = history, .usage_by_agent = usage,
//                            .session = {.sessions_dir = dir, .session_id = id, ...}, .settings = settings,
//                            .auto_compact_requested = due, .save_compacted = [&] { save(); }};
//   const bool shown = compact_session_with(record, job.agent, write_notice);  // false: a notice failed
namespace zarn::core::compact {

enum class NoticeKind { Warning, Error };

// Where the session is kept and what its backup records besides the conversation.
struct SessionIdentity {
  std::filesystem::path sessions_dir{};
  std::string session_id{};
  std::vector<std::string> agents{};  // the active agents, in configuration order
  std::filesystem::path cwd{};
  persistence::Timestamp created_at{};
};

// What compaction reads and changes of the session. Run it only while no agent is working.
struct CompactionSession {
  const std::map<std::string, agent::Agent, std::less<>>& agents;  // the active agents
  std::vector<llm::ChatMessage>& conversation;
  persistence::UsageByAgent& usage_by_agent;
  SessionIdentity session;
  const config::Settings& settings;  // compact_keep_rounds
  bool& auto_compact_requested;
  // Saves the compacted session: `conversation` and `usage_by_agent` as they are then.
  std::function<void()> save_compacted;
};

// "⚡ Session compacted ({} msgs → {} msgs)\n  Backup: {}".
std::string compacted_notice(std::size_t before, std::size_t after, const std::filesystem::path& backup);

// Returns false when writing a notice failed: compaction then stopped at once.
using NoticeWriter = std::function<bool(NoticeKind, std::string_view)>;
[[nodiscard]] bool compact_session_with(CompactionSession& record, std::string_view agent_name,
                                        const NoticeWriter& write_notice, const CompactOptions& options = {});

}  // namespace zarn::core::compact
