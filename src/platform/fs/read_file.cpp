#include "platform/fs/read_file.hpp"

#include <algorithm>
#include <cerrno>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/file_note.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/text/huge_page_growth.hpp"

namespace zarn::platform::fs {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

// The buffer is sized once from st_size, so that a large file is read in one step without a copy
// per doubling; it grows only for a file that grows while it is read (st_size is a hint), and
// for files that report no size (some of /proc).
std::size_t next_capacity(std::size_t filled, std::size_t limit, std::size_t size_hint) {
  // One byte past the hint lets the read that finds the end of the file land in the same buffer.
  const std::size_t wanted = filled < size_hint ? size_hint + 1 : std::max(kChunk, filled * 2);
  return std::min(limit, std::max(wanted, filled + 1));
}

// Reads until end of file or `limit` bytes, then probes one more byte to learn whether the file
// goes on. Returns 0 or the errno.
int read_up_to(int fd, std::size_t limit, std::size_t size_hint, BoundedRead& out) {
  std::string& data = out.bytes;
  std::size_t capacity = 0;
  for (;;) {
    if (data.size() == limit) {
      char probe = 0;
      ssize_t n = 0;
      do n = ::read(fd, &probe, 1);
      while (n < 0 && errno == EINTR);
      if (n < 0) return errno;
      out.truncated = n > 0;
      return 0;
    }
    if (data.size() == capacity) {
      capacity = next_capacity(data.size(), limit, size_hint);
      if (capacity >= text::kHugePageThresholdBytes) text::reserve_on_huge_pages(data, capacity);
    }
    const std::size_t old_size = data.size();
    ssize_t n = 0;
    int error = 0;
    data.resize_and_overwrite(capacity, [&](char* buffer, std::size_t) {
      n = ::read(fd, buffer + old_size, capacity - old_size);
      if (n < 0) error = errno;
      return old_size + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
    });
    if (n == 0) return 0;
    if (n < 0 && error != EINTR) return error;
  }
}

FsError too_large(const std::filesystem::path& path, std::size_t max_bytes) {
  return FsError{FsError::Kind::TooLarge, "read", path, 0, "larger than " + std::to_string(max_bytes) + " bytes"};
}

}  // namespace

namespace {

struct OpenedForRead {
  UniqueFd fd;
  std::size_t size = 0;
};

std::expected<OpenedForRead, FsError> open_for_read(const std::filesystem::path& path) {
  auto [fd, open_error, mode] = open_regular(path.c_str(), O_RDONLY, 0);
  if (!fd.valid()) {
    if (open_error != 0) return std::unexpected(FsError::os("open", path, open_error));
    return std::unexpected(FsError{FsError::Kind::NotRegularFile, "read", path, 0,
                                   "not a regular file (" + std::string(file_type_name(mode)) + ")"});
  }
  struct stat st {};
  const std::size_t size = ::fstat(fd.get(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
  return OpenedForRead{std::move(fd), size};
}

// Returns 0 or the errno.
int read_guarded(int fd, std::size_t limit, std::size_t size_hint, BoundedRead& out) {
  try {
    return read_up_to(fd, limit, size_hint, out);
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
}

}  // namespace

[[nodiscard]] std::expected<BoundedRead, FsError> read_file_bounded(const std::filesystem::path& path,
                                                                    std::size_t max_bytes, OverLimit over_limit) {
  auto opened = open_for_read(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const std::size_t size_hint = opened->size;
  if (over_limit == OverLimit::Refuse && size_hint > max_bytes) return std::unexpected(too_large(path, max_bytes));

  BoundedRead result;
  if (const int error = read_guarded(opened->fd.get(), max_bytes, size_hint, result)) {
    return std::unexpected(FsError::os("read", path, error));
  }
  if (result.truncated && over_limit == OverLimit::Refuse) return std::unexpected(too_large(path, max_bytes));
  return result;
}

[[nodiscard]] std::expected<FileHead, FsError> read_file_head(const std::filesystem::path& path, std::size_t head_bytes,
                                                              std::size_t max_file_bytes, std::string_view note_name) {
  auto opened = open_for_read(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  if (opened->size > max_file_bytes) return std::unexpected(too_large(path, max_file_bytes));

  BoundedRead read;
  const std::size_t limit = std::min(head_bytes, max_file_bytes);
  if (const int error = read_guarded(opened->fd.get(), limit, std::min(opened->size, limit), read)) {
    return std::unexpected(FsError::os("read", path, error));
  }
  if (read.truncated && limit == max_file_bytes) return std::unexpected(too_large(path, max_file_bytes));
  FileHead head{std::move(read.bytes), !read.truncated, std::nullopt};
  head.note = read_file_note(opened->fd.get(), note_name);
  return head;
}

}  // namespace zarn::platform::fs
