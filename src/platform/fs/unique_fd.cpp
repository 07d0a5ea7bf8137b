/*
 * Owns descriptors and offers the write loop and the guarded open built on them. Functions report
 * failure as an errno value, and open_regular hands its descriptor out only after every check has
 * passed; on earlier returns the local owner closes it.
 */
#include "platform/fs/unique_fd.hpp"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zarn::platform::fs {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this check a self-move would close the descriptor and keep -1.
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() { close(); }

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

int UniqueFd::close() {
  if (fd_ < 0) return 0;
  // Forgotten before the system call, so the destructor cannot close the same number again after
  // another open has reused it.
  const int fd = release();
  // Linux releases the descriptor even when close fails, so it must not be retried.
  return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

OpenedRegular open_regular(const char* path, int flags, mode_t create_mode) {
  OpenedRegular out;
  UniqueFd fd(::open(path, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, create_mode));
  if (!fd.valid()) {
    // Saved before returning, since closing the descriptor on the way out could change errno.
    out.error = errno;
    return out;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    out.error = errno;
    return out;
  }
  out.mode = st.st_mode;
  // Leaves error at 0 and mode set, which is how callers tell a wrong file type from a failed
  // call.
  if (!S_ISREG(st.st_mode)) return out;
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
    out.error = errno;
    return out;
  }
  out.fd = std::move(fd);
  return out;
}

std::string_view file_type_name(mode_t mode) {
  if (S_ISDIR(mode)) return "directory";
  if (S_ISFIFO(mode)) return "FIFO";
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISLNK(mode)) return "symbolic link";
  return "regular file";
}

}  // namespace zarn::platform::fs
