#pragma once

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "config/records.hpp"
#include "core/agent/init.hpp"
#include "core/compact/compact.hpp"
#include "core/persistence/session_file.hpp"
#include "core/persistence/store.hpp"
#include "llm/message.hpp"

// Compaction of the front end's session: looks the agent up, backs the session up, summarises,
// swaps the conversation in and saves, telling the user each step as a notice.
//
//   CompactionSession record{.agents = setup.agents, .conversation = history, ...};
//   auto shown = compact_session(record, "alice", [&](NoticeKind kind, std::string_view text) {
//     return kind == NoticeKind::Error ? push_error_notice(term, text) : push_warning_notice(term, text);
//   });
//   if (!shown) return shown;   // only a notice that could not be written fails
namespace zarn::core::compact {

enum class NoticeKind { Warning, Error };

// What compaction reads and changes of the session. Run it only while no agent is working.
struct CompactionSession {
  const std::map<std::string, agent::Agent, std::less<>>& agents;  // the active agents
  std::vector<llm::ChatMessage>& conversation;
  persistence::UsageByAgent& usage_by_agent;
  // Identity and place of the session file; its `conversation` and `usage_by_agent` are ignored
  // in favour of the two above.
  persistence::SessionState session;
  const config::Settings& settings;  // compact_keep_rounds
  bool& auto_compact_requested;
  // Saves the compacted session; none: save_session with `session`.
  std::function<void()> save_compacted{};
};

// "⚡ Session compacted ({} msgs → {} msgs)\n  Backup: {}".
std::string compacted_notice(std::size_t before, std::size_t after, const std::filesystem::path& backup);

// Returns false when writing a notice failed: compaction then stopped at once.
using NoticeWriter = std::function<bool(NoticeKind, std::string_view)>;
[[nodiscard]] bool compact_session_with(CompactionSession& record, std::string_view agent_name,
                                        const NoticeWriter& write_notice, const CompactOptions& options = {});

// The same with a sink returning std::expected<void, E> (a terminal's write result): the first
// failed write is handed back.
template <class Sink>
[[nodiscard]] std::invoke_result_t<Sink&, NoticeKind, std::string_view> compact_session(
                    CompactionSession& record, std::string_view agent_name, Sink&& sink,
                    const CompactOptions& options = {}) {
  using Result = std::invoke_result_t<Sink&, NoticeKind, std::string_view>;
  std::optional<typename Result::error_type> failure;
  const bool shown = compact_session_with(
      record, agent_name,
      [&](NoticeKind kind, std::string_view text) {
        Result written = sink(kind, text);
        if (written) return true;
        failure.emplace(std::move(written).error());
        return false;
      },
      options);
  if (!shown && failure) return std::unexpected(std::move(*failure));
  return {};
}

}  // namespace zarn::core::compact
