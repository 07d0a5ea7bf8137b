#include "platform/fs/read_file.hpp"

#include <algorithm>
#include <cerrno>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/unique_fd.hpp"

namespace zarn::platform::fs {
namespace {

constexpr std::size_t kChunk = 64 * 1024;
// st_size is only a hint (sparse or growing files); beyond this the buffer grows as data comes.
constexpr std::size_t kMaxPrealloc = 16 << 20;

// Reads until end of file or `limit` bytes, then probes one more byte to learn whether the file
// goes on. Returns 0 or the errno.
int read_up_to(int fd, std::size_t limit, std::size_t size_hint, BoundedRead& out) {
  std::string& data = out.bytes;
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
    const std::size_t hinted = size_hint > data.size() ? size_hint - data.size() : 0;
    const std::size_t wanted = std::clamp(hinted, kChunk, kMaxPrealloc);
    const std::size_t room = std::min(limit - data.size(), wanted);
    const std::size_t old_size = data.size();
    data.resize(old_size + room);
    const ssize_t n = ::read(fd, data.data() + old_size, room);
    const int error = n < 0 ? errno : 0;
    data.resize(old_size + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n == 0) return 0;
    if (n < 0 && error != EINTR) return error;
  }
}

}  // namespace

[[nodiscard]] std::expected<BoundedRead, FsError> read_file_bounded(const std::filesystem::path& path,
                                                                    std::size_t max_bytes, OverLimit over_limit) {
  auto [fd, open_error, mode] = open_regular(path.c_str(), O_RDONLY, 0);
  if (!fd.valid()) {
    if (open_error != 0) return std::unexpected(FsError::os("open", path, open_error));
    return std::unexpected(FsError{FsError::Kind::NotRegularFile, "read", path, 0,
                                   "not a regular file (" + std::string(file_type_name(mode)) + ")"});
  }
  struct stat st {};
  const std::size_t size_hint = ::fstat(fd.get(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;

  BoundedRead result;
  int error = 0;
  try {
    error = read_up_to(fd.get(), max_bytes, size_hint, result);
  } catch (const std::bad_alloc&) {
    error = ENOMEM;
  }
  if (error != 0) return std::unexpected(FsError::os("read", path, error));
  if (result.truncated && over_limit == OverLimit::Refuse) {
    return std::unexpected(FsError{FsError::Kind::TooLarge, "read", path, 0,
                                   "larger than " + std::to_string(max_bytes) + " bytes"});
  }
  return result;
}

}  // namespace zarn::platform::fs
