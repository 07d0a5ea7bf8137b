/*
 * Compacts a session's conversation in place, reporting its stages through the caller's notice
 * writer. The agent lookup, the backup snapshot and the model call all come before the first
 * change to the record, so a return before the swap leaves conversation, usage and the
 * auto-compact flag as they were. The returned bool tells whether the notices could be written; a
 * failed compaction whose error notice was shown still returns true.
 */
#include "core/compact/session.hpp"

#include <variant>

namespace zarn::core::compact {

std::string compacted_notice(std::size_t before, std::size_t after, const std::filesystem::path& backup) {
  return "⚡ Session compacted (" + std::to_string(before) + " msgs → " + std::to_string(after) +
         " msgs)\n  Backup: " + backup.filename().string();
}

[[nodiscard]] bool compact_session_with(CompactionSession& record, std::string_view agent_name,
                                        const NoticeWriter& write_notice, const CompactOptions& options) {
  const auto agent = record.agents.find(agent_name);
  if (agent == record.agents.end()) {
    return write_notice(NoticeKind::Error, "Agent \"" + std::string(agent_name) + "\" not found");
  }
  const llm::SharedProvider provider = agent->second.provider_client;
  const std::uint64_t keep = record.settings.compact_keep_rounds;
  const SessionIdentity& session = record.session;
  // Built from the conversation and usage before either is replaced, so the backup describes the
  // session as it was.
  const persistence::SessionFile backup =
      persistence::build_session_file(session.agents, session.session_id, session.cwd, record.conversation,
                                      session.created_at, record.usage_by_agent);
  if (!write_notice(NoticeKind::Warning, "Compacting with [" + std::string(agent_name) + "]...")) return false;
  if (!provider) return write_notice(NoticeKind::Error, "Compact failed: no model client");

  auto outcome = compact_history(*provider, record.conversation, session.sessions_dir, session.session_id, backup,
                                 keep, options);
  if (!outcome) return write_notice(NoticeKind::Error, "Compact failed: " + outcome.error().message());
  // Success can also hold an alternative other than Compacted, meaning there were too few rounds.
  auto* compacted = std::get_if<Compacted>(&*outcome);
  if (compacted == nullptr) {
    return write_notice(NoticeKind::Warning, "Nothing to compact — too few conversation rounds");
  }

  record.conversation = std::move(compacted->conversation);
  // Must precede save_compacted, which saves the usage and conversation it finds at that moment.
  record.usage_by_agent.clear();
  record.auto_compact_requested = false;
  record.save_compacted();
  return write_notice(NoticeKind::Warning, compacted_notice(compacted->messages_before, record.conversation.size(),
                                                            compacted->backup_path));
}

}  // namespace zarn::core::compact
