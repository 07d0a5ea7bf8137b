/*
 * Puts bytes into files so that an interrupted write does not damage the old content, with a plain
 * in-place writer for callers who need the same inode. The atomic writers share one path:
 * create_temp_beside opens a private file next to the target, fill_temp writes, syncs and closes
 * it, and a rename makes it visible, after which the directory is synced. That order matters,
 * because a rename ahead of the sync could leave the name pointing at incomplete data after a
 * crash. Whatever fails after the temporary file exists ends in an unlink, and files left by a
 * killed process are recognised by their name and swept by age.
 */
#include "platform/fs/atomic_write.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/unique_fd.hpp"

namespace zarn::platform::fs {
namespace {

namespace stdfs = std::filesystem;

constexpr int kMaxSymlinkHops = 40;  // the kernel's own limit
constexpr mode_t kNewFileMode = 0644;
constexpr int kTempNameAttempts = 16;
constexpr std::string_view kTempMarker = ".tmp-";
constexpr std::size_t kSuffixDigits = 16;

// Reads errno before anything (like building the error's strings) can change it.
FsError last_os_error(std::string_view operation, const stdfs::path& path) {
  const int error = errno;
  return FsError::os(std::string(operation), path, error);
}

// Follows symbolic links to the path that should really be replaced. A dangling link resolves to
// its (missing) target, which is then created.
[[nodiscard]] std::expected<stdfs::path, FsError> resolve_links(const stdfs::path& path) {
  // A relative link target counts from the directory of the link, not from the working directory:
  // a link /a/l to "b/t" becomes /a/b/t. A loop of links runs out of hops and ends as ELOOP.
  stdfs::path current = path;
  for (int hop = 0; hop < kMaxSymlinkHops; ++hop) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) {
      if (errno == ENOENT) return current;
      return std::unexpected(last_os_error("inspect", current));
    }
    if (!S_ISLNK(st.st_mode)) return current;
    std::error_code ec;
    const stdfs::path target = stdfs::read_symlink(current, ec);
    if (ec) return std::unexpected(FsError::os("read link", current, ec.value()));
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  return std::unexpected(FsError::os("resolve", path, ELOOP));
}

// The umask cannot be read without setting it (racy with other threads); the kernel reports it.
mode_t current_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Umask:")) {
      try {
        // The field is octal text, and stoul skips the blank before it: "0022" gives 022. An
        // unreadable file or value falls back to 022 below.
        return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
      } catch (...) {
        break;
      }
    }
  }
  return 022;
}

// Needs to be unlikely to repeat, not secret: O_EXCL in create_temp_beside catches a clash.
// GRND_NONBLOCK keeps an early start from waiting for the kernel's entropy, in which case the
// clock and process id are mixed instead.
std::uint64_t random_suffix() {
  std::uint64_t value = 0;
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) {
    return value;
  }
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return static_cast<std::uint64_t>(now) * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(::getpid());
}

constexpr std::string_view kHexDigits = "0123456789abcdef";

std::string hex(std::uint64_t value) {
  std::string out(kSuffixDigits, '0');
  // Fills from the last digit backwards, so small values keep their leading zeros: 0xa1 gives
  // fourteen zeros and "a1". is_atomic_write_temp relies on this fixed width.
  for (std::size_t i = kSuffixDigits; i-- > 0; value >>= 4) out[i] = kHexDigits[value & 0xF];
  return out;
}

// Nothing here removes the path when the struct goes away; whoever holds it must rename or unlink
// it.
struct TempFile {
  stdfs::path path;
  UniqueFd fd;
};

// The file sits in the target's directory because a rename cannot cross file systems. It is opened
// 0600, so the content stays private until fill_temp sets the final mode. Only a name clash is
// retried; any other error would just repeat. The error names the target, which the caller knows,
// and not the temporary file.
[[nodiscard]] std::expected<TempFile, FsError> create_temp_beside(const stdfs::path& target) {
  // Stay well under NAME_MAX with the suffix added.
  const std::string base = target.filename().string().substr(0, 200);
  int error = 0;
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    stdfs::path candidate = target.parent_path() / ("." + base + std::string(kTempMarker) + hex(random_suffix()));
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd >= 0) return TempFile{std::move(candidate), UniqueFd(fd)};
    error = errno;
    if (error != EEXIST) break;
  }
  return std::unexpected(FsError::os("create a temporary file for", target, error));
}

// Writes, syncs and closes the temporary file with its final mode. Returns the failed step.
[[nodiscard]] std::expected<void, FsError> fill_temp(TempFile& temp, const stdfs::path& target,
                                                     const ByteSource& source, mode_t mode,
                                                     const std::optional<FileNote>& note, FileStamp* written) {
  int write_error = 0;
  source([&](std::string_view piece) {
    // The source has no way to be stopped, so after the first failure its pieces are ignored and
    // that first error is the one kept.
    if (write_error == 0) write_error = write_all(temp.fd.get(), piece);
  });
  if (write_error != 0) return std::unexpected(FsError::os("write", target, write_error));
  if (note) write_file_note(temp.fd.get(), *note);
  // Unlike the mode given to open, fchmod is not cut by the umask, so callers pass a mode with the
  // umask already taken off.
  if (::fchmod(temp.fd.get(), mode) != 0) return std::unexpected(last_os_error("set the mode of", target));
  if (::fsync(temp.fd.get()) != 0) return std::unexpected(last_os_error("sync", target));
  if (written != nullptr) {
    const auto stamp = file_stamp(temp.fd.get());
    if (!stamp) return std::unexpected(last_os_error("inspect", target));
    *written = *stamp;
  }
  // Some file systems report a failed write only at close, so this must succeed before the rename.
  if (const int error = temp.fd.close()) return std::unexpected(FsError::os("write", target, error));
  return {};
}

// Once the rename has happened the new content is in place; a directory that cannot be synced
// (some file systems refuse) only weakens durability, so it is not reported.
void sync_directory(const stdfs::path& directory) {
  UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

ByteSource whole(std::string_view bytes) {
  // Holds a view, not a copy: the bytes must outlive the source.
  return [bytes](const ByteSink& put) { put(bytes); };
}

}  // namespace

bool is_atomic_write_temp(std::string_view file_name) {
  // The shortest name is a dot, one character of target name, the marker and the digits: 1 + 1 + 5
  // + 16 = 23.
  if (file_name.size() < 1 + 1 + kTempMarker.size() + kSuffixDigits || file_name.front() != '.') return false;
  const std::string_view suffix = file_name.substr(file_name.size() - kSuffixDigits);
  if (suffix.find_first_not_of(kHexDigits) != std::string_view::npos) return false;
  return file_name.substr(0, file_name.size() - kSuffixDigits).ends_with(kTempMarker);
}

std::size_t remove_stale_temp_files(const stdfs::path& directory, std::chrono::seconds min_age) {
  const auto cutoff = stdfs::file_time_type::clock::now() - min_age;
  std::size_t removed = 0;
  std::error_code error;
  for (stdfs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    if (!is_atomic_write_temp(it->path().filename().native())) continue;
    std::error_code entry_error;
    // A failed last_write_time returns the earliest time, which would pass as old, so entry_error
    // is tested after it.
    if (!it->is_regular_file(entry_error) || it->last_write_time(entry_error) > cutoff || entry_error) continue;
    if (stdfs::remove(it->path(), entry_error)) ++removed;
  }
  return removed;
}

[[nodiscard]] std::expected<void, FsError> atomic_write(const stdfs::path& path, std::string_view bytes,
                                                        std::optional<FileNote> note, FileStamp* written) {
  return atomic_write_pieces(path, whole(bytes), std::move(note), written);
}

[[nodiscard]] std::expected<void, FsError> atomic_write_pieces(const stdfs::path& path, const ByteSource& source,
                                                               std::optional<FileNote> note, FileStamp* written) {
  const auto resolved = resolve_links(path);
  if (!resolved) return std::unexpected(resolved.error());
  const stdfs::path& target = *resolved;

  mode_t mode = 0;
  struct stat st {};
  // Settled before any file is created: a target of the wrong type is refused with nothing to
  // clean up, and the mode is ready for fill_temp. For a new file under umask 077, 0644 becomes
  // 0600.
  if (::stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      return std::unexpected(FsError{FsError::Kind::NotRegularFile, "replace", target, 0,
                                     "not a regular file (" + std::string(file_type_name(st.st_mode)) + ")"});
    }
    mode = st.st_mode & 07777;
  } else if (errno == ENOENT) {
    mode = kNewFileMode & ~current_umask();
  } else {
    return std::unexpected(last_os_error("inspect", target));
  }

  auto temp = create_temp_beside(target);
  if (!temp) return std::unexpected(temp.error());
  auto filled = fill_temp(*temp, target, source, mode, note, written);
  if (filled && ::rename(temp->path.c_str(), target.c_str()) != 0) {
    filled = std::unexpected(last_os_error("rename", target));
  }
  if (!filled) {
    ::unlink(temp->path.c_str());
    return filled;
  }
  const stdfs::path directory = target.parent_path();
  // A bare file name has an empty parent path, which cannot be opened, so "." stands in.
  sync_directory(directory.empty() ? stdfs::path(".") : directory);
  return {};
}

[[nodiscard]] std::expected<stdfs::path, FsError> atomic_create(
                    std::string_view bytes, const std::function<std::optional<stdfs::path>(std::uint32_t)>& candidate) {
  std::optional<stdfs::path> target = candidate(1);
  if (!target) return std::unexpected(FsError::os("create", stdfs::path(), EEXIST));
  // Written once and reused for every candidate, so later candidates must lie on the same file
  // system as the first.
  auto temp = create_temp_beside(*target);
  if (!temp) return std::unexpected(temp.error());
  auto filled = fill_temp(*temp, *target, whole(bytes), kNewFileMode & ~current_umask(), std::nullopt, nullptr);
  for (std::uint32_t attempt = 2; filled; ++attempt) {
    // RENAME_NOREPLACE makes the existence check and the rename one step, so a file that appears
    // in between is not overwritten. EEXIST moves on to the next candidate: when the first name is
    // taken, candidate(2) is asked.
    if (::renameat2(AT_FDCWD, temp->path.c_str(), AT_FDCWD, target->c_str(), RENAME_NOREPLACE) == 0) {
      const stdfs::path directory = target->parent_path();
      sync_directory(directory.empty() ? stdfs::path(".") : directory);
      return *std::move(target);
    }
    if (errno != EEXIST) {
      filled = std::unexpected(last_os_error("rename", *target));
      break;
    }
    auto next = candidate(attempt);
    if (!next) filled = std::unexpected(FsError::os("create", *target, EEXIST));
    else target = std::move(next);
  }
  ::unlink(temp->path.c_str());
  // Success returns from inside the loop, so filled holds an error whenever this is reached.
  return std::unexpected(filled.error());
}

[[nodiscard]] std::expected<void, FsError> write_in_place(const stdfs::path& path, std::string_view bytes, FinalLink final_link) {
  const int no_follow = final_link == FinalLink::Refuse ? O_NOFOLLOW : 0;
  auto [fd, error, mode] = open_regular(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | no_follow, kNewFileMode);
  if (!fd.valid()) {
    struct stat st {};
    // A FIFO without a reader fails to open (ENXIO) before its type could be checked.
    if (error == 0 || (error == ENXIO && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))) {
      const mode_t type = error == 0 ? mode : st.st_mode;
      return std::unexpected(FsError{FsError::Kind::NotRegularFile, "write", path, 0,
                                     "not a regular file (" + std::string(file_type_name(type)) + ")"});
    }
    return std::unexpected(FsError::os("open", path, error));
  }
  // The old content is already truncated here, so a failure from now on cannot bring it back.
  if (const int failed = write_all(fd.get(), bytes)) return std::unexpected(FsError::os("write", path, failed));
  if (::fsync(fd.get()) != 0) return std::unexpected(last_os_error("sync", path));
  if (const int failed = fd.close()) return std::unexpected(FsError::os("write", path, failed));
  return {};
}

}  // namespace zarn::platform::fs
