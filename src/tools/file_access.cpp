/*
 * Reads and replaces regular files for the tools, reporting failures as plain text. Reading yields
 * the bytes with a stamp of the opened file, and a caller can compare that stamp with a later
 * current_stamp to notice a change in between. Replacing looks at the target first, then chooses
 * between an in-place write and an atomic one.
 */
#include "tools/file_access.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/atomic_write.hpp"
#include "platform/fs/unique_fd.hpp"
#include "tools/error_text.hpp"

namespace zarn::tools {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

FileStamp stamp_of(const struct stat& st) {
  return {st.st_dev, st.st_ino, static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
          static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

std::string not_regular_text(mode_t mode) {
  if (S_ISDIR(mode)) return os_error_text(EISDIR);
  return "not a regular file (" + std::string(platform::fs::file_type_name(mode)) + ")";
}

}  // namespace

[[nodiscard]] std::expected<FileSnapshot, std::string> read_regular_file(const std::filesystem::path& path,
                                                                         std::uintmax_t max_bytes) {
  auto opened = platform::fs::open_regular(path.c_str(), O_RDONLY | O_NOFOLLOW, 0);
  if (!opened.fd.valid()) {
    // A zero error means the file was refused for its type, so the text comes from the mode.
    return std::unexpected(opened.error != 0 ? os_error_text(opened.error) : not_regular_text(opened.mode));
  }
  struct stat st {};
  if (::fstat(opened.fd.get(), &st) != 0) return std::unexpected(os_error_text(errno));
  FileSnapshot snapshot{{}, stamp_of(st)};
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    return std::unexpected("file is larger than " + std::to_string(max_bytes) + " bytes");
  }
  snapshot.bytes.reserve(static_cast<std::size_t>(st.st_size));
  for (;;) {
    const std::size_t old_size = snapshot.bytes.size();
    // The file can grow after fstat, so the limit is checked again before each read. A file of
    // exactly max_bytes passes: the size is not above the limit and the next read returns 0.
    if (old_size > max_bytes) return std::unexpected("file is larger than " + std::to_string(max_bytes) + " bytes");
    snapshot.bytes.resize(old_size + kChunk);
    const ssize_t n = ::read(opened.fd.get(), snapshot.bytes.data() + old_size, kChunk);
    // Saved at once because the resize below may change errno.
    const int error = errno;
    // Cuts the chunk back to what was read; after EINTR that is nothing, and the loop tries again.
    snapshot.bytes.resize(old_size + static_cast<std::size_t>(n > 0 ? n : 0));
    if (n == 0) break;
    if (n < 0 && error != EINTR) return std::unexpected(os_error_text(error));
  }
  return snapshot;
}

[[nodiscard]] std::expected<FileStamp, std::string> current_stamp(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(os_error_text(errno));
  return stamp_of(st);
}

[[nodiscard]] std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view bytes) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    // The path was resolved just before; a link here now was put there in between.
    if (S_ISLNK(st.st_mode)) return std::unexpected(os_error_text(ELOOP));
    if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular_text(st.st_mode));
    // A rename would detach this name from the other links, so the shared inode is rewritten, at
    // the cost of atomicity.
    if (st.st_nlink > 1) {
      auto written = platform::fs::write_in_place(path, bytes, platform::fs::FinalLink::Refuse);
      if (!written) return std::unexpected(fs_error_text(written.error()));
      return {};
    }
  }
  // Also reached when lstat failed: a missing file is created here, and other errors surface from
  // the write itself.
  auto written = platform::fs::atomic_write(path, bytes);
  if (!written) return std::unexpected(fs_error_text(written.error()));
  return {};
}

}  // namespace zarn::tools
