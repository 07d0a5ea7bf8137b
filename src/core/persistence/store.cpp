/*
 * Keeps sessions as one TOML file per id: picks ids, stores, loads and lists. A save creates the
 * directory, locks it, compares the file's present stamp with the one the caller knows, and writes
 * under the same id or a fresh one. Loading hands out the stamp that a later save compares, so the
 * two form a cycle. Listing reads outlines, turns them into summaries and sorts them, without
 * taking the lock. Saving and listing both clear away stale temporary files.
 */
#include "core/persistence/store.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "core/persistence/session_reader.hpp"
#include "core/persistence/uuid.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/unique_fd.hpp"

namespace zarn::core::persistence {

namespace stdfs = std::filesystem;

namespace {

constexpr std::size_t kIdLength = 8;
constexpr std::size_t kPreviewCharacters = 40;

// Any file named after the id: the session itself or one of its backups.
bool id_taken(const stdfs::path& sessions_dir, std::string_view id) {
  // The dot ends the id, so "abc" is taken by "abc.toml" or "abc.pre-compact.17.toml" but not by
  // "abcd.toml".
  const std::string prefix = std::string(id) + ".";
  std::error_code error;
  for (stdfs::directory_iterator it(sessions_dir, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().native().starts_with(prefix)) return true;
  }
  // A directory that cannot be read counts as holding no such file, so an id can be drawn before
  // the directory exists.
  return false;
}

// Byte length of the first `count` characters of UTF-8 text (all of it when shorter).
std::size_t prefix_bytes(std::string_view text, std::size_t count) {
  std::size_t bytes = 0;
  for (std::size_t seen = 0; bytes < text.size(); ++bytes) {
    const auto byte = static_cast<unsigned char>(text[bytes]);
    // Bytes of the form 10xxxxxx continue a character and are not counted. For "éa" (C3 A9 61) and
    // count 1, C3 raises seen to 1, A9 is passed over, and 61 stops the loop at 2 bytes, so a
    // character is never split.
    if ((byte & 0xC0) != 0x80 && seen++ == count) break;
  }
  return bytes;
}

std::optional<std::string> preview_of(const std::optional<std::string>& first_user_content) {
  if (!first_user_content) return std::nullopt;
  const std::string& content = *first_user_content;
  const std::size_t cut = prefix_bytes(content, kPreviewCharacters);
  // The dots are added only when something was cut: 40 characters come back as they are, 41 become
  // the first 40 and "...".
  if (cut == content.size()) return content;
  return content.substr(0, cut) + "...";
}

bool all_digits(std::string_view text) {
  // Empty text is refused explicitly, since the search alone would find no wrong character in it.
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

bool is_compaction_backup(std::string_view file_name) {
  constexpr std::string_view kExtension = ".toml";
  if (!file_name.ends_with(kExtension)) return false;
  const std::size_t marker = file_name.rfind(kCompactionBackupMarker);
  // A marker at position 0 leaves no id in front of it, so the name is not a backup's.
  if (marker == std::string_view::npos || marker == 0) return false;
  std::string_view stamp = file_name.substr(marker + kCompactionBackupMarker.size());
  stamp.remove_suffix(kExtension.size());
  const std::size_t dash = stamp.find('-');
  if (dash == std::string_view::npos) return all_digits(stamp);
  // Splitting at the first dash leaves any further one in the second part, where it is no digit:
  // "17-2" passes, "17-2-3" and "17-" do not.
  return all_digits(stamp.substr(0, dash)) && all_digits(stamp.substr(dash + 1));
}

std::string new_session_id(const stdfs::path& sessions_dir) { return new_session_id(sessions_dir, random_uuid_v4); }

std::string new_session_id(const stdfs::path& sessions_dir, const std::function<std::string()>& draw) {
  // Repeats until a draw is free, so a `draw` that keeps returning taken ids never lets this
  // return.
  for (;;) {
    std::string id = draw().substr(0, kIdLength);
    if (!id_taken(sessions_dir, id)) return id;
  }
}

stdfs::path session_file_path(const stdfs::path& sessions_dir, std::string_view id) {
  return sessions_dir / (std::string(id) + ".toml");
}

namespace {

// Held while it lives: every zarn process saving into the directory takes it.
class DirectoryLock {
 public:
  // The lock belongs to the open descriptor. O_CLOEXEC keeps a program started meanwhile from
  // inheriting it and holding the lock on.
  explicit DirectoryLock(const stdfs::path& directory)
      : fd_(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_.valid()) {
      // flock blocks until the lock is free; a signal can end the wait early with EINTR, and then
      // it is tried again.
      while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }

 private:
  platform::fs::UniqueFd fd_;  // closing it unlocks
};

}  // namespace

[[nodiscard]] std::expected<StoredAs, PersistenceError> store_session_file_unless_changed(
                    const stdfs::path& sessions_dir, std::string_view id, SessionFile& file,
                    const std::optional<platform::fs::FileStamp>& known) {
  std::error_code made;
  // Comes before the lock, which needs an existing directory to open.
  stdfs::create_directories(sessions_dir, made);
  if (made) return std::unexpected(PersistenceError::io(made.message()));
  // Lives until the function returns, so the stamp check, the choice of a new id, the write and
  // the cleanup all happen under it.
  const DirectoryLock lock(sessions_dir);
  StoredAs stored{.id = std::string(id), .stamp = {}};
  const auto present = platform::fs::file_stamp(session_file_path(sessions_dir, id));
  // With no file present the id is kept, whatever `known` holds. With a file present and `known`
  // empty, the two differ and the session moves.
  if (present && present != known) {
    stored.id = new_session_id(sessions_dir);
    // Set before the write, so the id inside the new file agrees with its name; the caller's
    // `file` changes too.
    file.session.id = stored.id;
  }
  auto written = write_session_file(session_file_path(sessions_dir, stored.id), file, &stored.stamp);
  platform::fs::remove_stale_temp_files(sessions_dir, kStaleTempAge);
  // Checked after the cleanup, so stale files are removed even when the write failed.
  if (!written) return std::unexpected(std::move(written.error()));
  return stored;
}

bool valid_session_id(std::string_view id) {
  // The length 3 is given because the set ends in a NUL character, at which a plain C string would
  // stop.
  return !id.empty() && id != "." && id != ".." &&
         id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

[[nodiscard]] std::expected<LoadedSession, PersistenceError> load_session_stamped(const stdfs::path& sessions_dir,
                                                                                  std::string_view id) {
  if (!valid_session_id(id)) return std::unexpected(PersistenceError::invalid_id());
  const stdfs::path path = session_file_path(sessions_dir, id);
  // Taken before and again after the read. Only if both are equal does the stamp describe the
  // content that was read; otherwise none is returned, and a later save treats the file as another
  // writer's.
  const auto before = platform::fs::file_stamp(path);
  auto file = load_session_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  // The stored id can differ from the file name and is what later saves may use, so it has to pass
  // the same check as the id asked for.
  if (!valid_session_id(file->session.id)) return std::unexpected(PersistenceError::invalid_id());
  const auto after = platform::fs::file_stamp(path);
  return LoadedSession{.file = std::move(*file), .stamp = before == after ? before : std::nullopt};
}

SessionSummary session_summary(const SessionOutline& outline) {
  return SessionSummary{outline.session.id, outline.session.agents, preview_of(outline.first_user_content),
                        outline.message_count, outline.session.updated_at};
}

// Goes through the outline, so a full file and a listed one get their preview and count by the
// same rules.
SessionSummary session_summary(const SessionFile& file) { return session_summary(outline_of(file)); }

[[nodiscard]] std::expected<std::vector<SessionSummary>, PersistenceError> list_sessions(const stdfs::path& sessions_dir) {
  struct stat st {};
  // A missing directory ends here with an empty list. A regular file at this path passes and
  // becomes an Io error when the iterator is opened.
  if (::stat(sessions_dir.c_str(), &st) != 0) return std::vector<SessionSummary>{};
  platform::fs::remove_stale_temp_files(sessions_dir, kStaleTempAge);

  std::error_code error;
  stdfs::directory_iterator it(sessions_dir, error);
  if (error) return std::unexpected(PersistenceError::io(error.message()));
  std::vector<SessionSummary> rows;
  for (const stdfs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    const stdfs::path& path = it->path();
    std::error_code type_error;
    // The extension test is case-sensitive and passes over a file named just ".toml", which has no
    // extension. Links to regular files are followed and listed.
    if (path.extension() != ".toml" || is_compaction_backup(path.filename().native()) ||
        !stdfs::is_regular_file(path, type_error)) {
      continue;
    }
    if (auto outline = load_session_outline(path)) rows.push_back(session_summary(*outline));
  }
  // A failed increment turns the iterator into the end one, so the loop can finish without its own
  // check having run; the error is caught here instead of returning a partial list.
  if (error) return std::unexpected(PersistenceError::io(error.message()));
  std::stable_sort(rows.begin(), rows.end(),
                   [](const SessionSummary& a, const SessionSummary& b) { return a.updated_at > b.updated_at; });
  return rows;
}

}  // namespace zarn::core::persistence
