#pragma once

#include <string_view>

#include <sys/types.h>

namespace zarn::platform::fs {

// Owns a file descriptor; closes it on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  // Closes now so that the caller sees close's errno; returns 0 or that errno.
  int close();
  // Closes what is held (ignoring close's errno) and takes `fd`.
  void reset(int fd = -1) {
    close();
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Writes every byte, resuming after short writes and EINTR. Returns 0 or the errno.
int write_all(int fd, std::string_view bytes);

struct OpenedRegular {
  UniqueFd fd;      // valid on success
  int error = 0;    // errno of the failed call, 0 when the file is merely not regular
  mode_t mode = 0;  // st_mode of what was opened
};

// Opens without blocking on FIFOs and devices, checks that it is a regular file, then makes the
// descriptor blocking again.
OpenedRegular open_regular(const char* path, int flags, mode_t create_mode);

// "FIFO", "directory", ... for the type bits of st_mode.
std::string_view file_type_name(mode_t mode);

}  // namespace zarn::platform::fs
