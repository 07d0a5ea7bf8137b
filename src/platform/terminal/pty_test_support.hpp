#pragma once

#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/fs/unique_fd.hpp"

// For the terminal layer's tests: a pseudo-terminal pair whose follower side a test switches as
// a program would its tty.
namespace zarn::platform::terminal::test_support {

struct Pty {
  platform::fs::UniqueFd leader;
  platform::fs::UniqueFd follower;
};

inline Pty open_pty() {
  Pty pty;
  pty.leader.reset(::posix_openpt(O_RDWR | O_NOCTTY));
  if (!pty.leader.valid() || ::grantpt(pty.leader.get()) != 0 || ::unlockpt(pty.leader.get()) != 0) {
    ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
    return pty;
  }
  const char* name = ::ptsname(pty.leader.get());
  if (name == nullptr) {
    ADD_FAILURE() << "ptsname: " << std::strerror(errno);
    return pty;
  }
  pty.follower.reset(::open(name, O_RDWR | O_NOCTTY));
  EXPECT_TRUE(pty.follower.valid()) << std::strerror(errno);
  return pty;
}

// Everything the other side has written so far, without waiting for more.
inline std::string drain(int fd) {
  std::string out;
  char buffer[4096];
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace zarn::platform::terminal::test_support
