#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/persistence/error.hpp"
#include "core/persistence/session_file.hpp"
#include "core/persistence/session_reader.hpp"

// The sessions of a project: one file `<id>.toml` each in `<project>/.zarn/sessions`.
//
//   const auto id = new_session_id(sessions_dir);
//   auto stored = store_session_file_unless_changed(sessions_dir, id, file, known_stamp);  // see SessionSaver
//   if (auto rows = list_sessions(sessions_dir)) for (const SessionSummary& row : *rows) show(row);
//   auto loaded = load_session_stamped(sessions_dir, id);   // then conversation_from(loaded->file)
namespace zarn::core::persistence {

// The first 8 characters of a random version-4 UUID, drawn again while a file of that id (the
// session or one of its backups) exists in the directory. `draw` stands in for the random UUID in
// tests.
std::string new_session_id(const std::filesystem::path& sessions_dir);
std::string new_session_id(const std::filesystem::path& sessions_dir, const std::function<std::string()>& draw);

std::filesystem::path session_file_path(const std::filesystem::path& sessions_dir, std::string_view id);

// Temporary files of saves older than this were left by a save that was interrupted.
inline constexpr std::chrono::seconds kStaleTempAge{60};

// Where a save that keeps clear of other writers went.
struct StoredAs {
  std::string id;  // the id asked for, or a new one when its file had been changed by another writer
  platform::fs::FileStamp stamp;  // of the file as written
};

// write_session_file to `<id>.toml` in the directory, then the leftover temporary files of
// interrupted saves removed (see kStaleTempAge); unless `<id>.toml` is no longer the file this
// process last loaded or wrote (`known`; none: any file there is another writer's): that file is
// then left as it is and the session is written under a new id (new_session_id), its stored id
// changed to match. The check and the write hold a lock on the directory, so two processes saving
// at once cannot both pass.
[[nodiscard]] std::expected<StoredAs, PersistenceError> store_session_file_unless_changed(
                    const std::filesystem::path& sessions_dir, std::string_view id, SessionFile& file,
                    const std::optional<platform::fs::FileStamp>& known);

// Whether `id` names a file in the sessions folder and nowhere else: every later save writes it.
bool valid_session_id(std::string_view id);

// A session file read back with the stamp it had while it was read (none when it changed meanwhile).
// An id that is not valid_session_id, asked for or stored in the file, is refused (invalid_id).
struct LoadedSession {
  SessionFile file;
  std::optional<platform::fs::FileStamp> stamp;
};
[[nodiscard]] std::expected<LoadedSession, PersistenceError> load_session_stamped(const std::filesystem::path& sessions_dir,
                                                                                  std::string_view id);

// A compaction backup is "<id>" + this + "<seconds>[-<n>].toml". It holds its session's id, so it
// is never listed or resolved as that session.
inline constexpr std::string_view kCompactionBackupMarker = ".pre-compact.";
bool is_compaction_backup(std::string_view file_name);

struct SessionSummary {
  std::string id;  // as stored in the file, not taken from its name
  std::vector<std::string> agents;
  std::optional<std::string> preview;  // the first user message, cut to 40 characters + "..."
  std::size_t message_count = 0;
  Timestamp updated_at{};
  bool operator==(const SessionSummary&) const = default;
};

SessionSummary session_summary(const SessionOutline& outline);
SessionSummary session_summary(const SessionFile& file);

// Newest first (stable for equal times), one row per session: compaction backups are left out.
// A missing directory gives an empty list; files that do not load are left out silently (so are files too large to be sessions, unread); only directory
// failures are reported (Io). Each file is read from its outline, its conversation never kept.
// Leftover temporary files of interrupted saves are removed on the way (see kStaleTempAge).
[[nodiscard]] std::expected<std::vector<SessionSummary>, PersistenceError> list_sessions(const std::filesystem::path& sessions_dir);

}  // namespace zarn::core::persistence
