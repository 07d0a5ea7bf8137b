#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/persistence/session_file.hpp"
#include "core/persistence/session_reader.hpp"
#include "core/persistence/store.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/log/log.hpp"

// Tests write a session in one call and read one back by its id; the meeting saves through its
// SessionSaver and resumes with load_session_stamped.
//
//   save_session({.sessions_dir = dir, .session_id = "5c0e9a1b", .conversation = conversation});
//   auto file = load_session(dir, "5c0e9a1b");
namespace zarn::core::persistence {

// write_session_file to `<id>.toml` in the directory, then the leftover temporary files of
// interrupted saves removed: a save with no check for other writers.
[[nodiscard]] inline std::expected<void, PersistenceError> store_session_file(const std::filesystem::path& sessions_dir,
                                                                              std::string_view id, const SessionFile& file) {
  auto written = write_session_file(session_file_path(sessions_dir, id), file);
  platform::fs::remove_stale_temp_files(sessions_dir, kStaleTempAge);
  return written;
}

// What save_session writes.
struct SessionState {
  bool rewound = false;  // after a rewind the file keeps the state from before it
  std::filesystem::path sessions_dir{};
  std::string session_id{};
  std::vector<std::string> agents{};
  std::filesystem::path cwd{};
  std::span<const llm::ChatMessage> conversation{};
  Timestamp created_at{};
  const UsageByAgent* usage_by_agent = nullptr;  // none: no usage recorded yet
};

// Builds and writes the session file (store_session_file). A failure is only logged ("Failed to
// save session", WARN).
inline void save_session(const SessionState& state) {
  if (state.rewound) return;
  static const UsageByAgent kNoUsage;
  const SessionFile file = build_session_file(state.agents, state.session_id, state.cwd, state.conversation,
                                              state.created_at,
                                              state.usage_by_agent != nullptr ? *state.usage_by_agent : kNoUsage);
  auto written = store_session_file(state.sessions_dir, state.session_id, file);
  if (!written) {
    platform::log::warn("zarn::app::persistence", "Failed to save session",
                        {{"error", platform::log::display(written.error().message())}});
  }
}

[[nodiscard]] inline std::expected<SessionFile, PersistenceError> load_session(const std::filesystem::path& sessions_dir,
                                                                              std::string_view id) {
  return load_session_file(session_file_path(sessions_dir, id));
}

}  // namespace zarn::core::persistence
