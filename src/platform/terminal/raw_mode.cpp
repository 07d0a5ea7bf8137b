#include "platform/terminal/raw_mode.hpp"

#include <cerrno>
#include <utility>

namespace zarn::platform::terminal {
namespace {

// A signal arriving during tcsetattr must not leave the terminal half switched.
int set_attributes(int fd, int when, const termios& settings) {
  while (::tcsetattr(fd, when, &settings) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

termios raw_settings(const termios& original, bool signals) {
  termios raw = original;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  // One byte is enough for read() to return, and it never returns early with nothing.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (signals) raw.c_lflag |= original.c_lflag & ISIG;
  return raw;
}

std::expected<RawMode, TerminalError> RawMode::enter(int fd, bool signals) {
  termios original{};
  if (::tcgetattr(fd, &original) != 0)
    return std::unexpected(TerminalError("cannot read the terminal settings", errno));
  // Right away rather than after a flush: keys typed during start-up stay queued.
  if (const int error = set_attributes(fd, TCSANOW, raw_settings(original, signals)); error != 0) {
    return std::unexpected(TerminalError("cannot enter raw mode", error));
  }
  return RawMode(fd, original);
}

std::expected<void, TerminalError> RawMode::set_signals(bool signals) {
  if (fd_ < 0) return {};
  if (const int error = set_attributes(fd_, TCSANOW, raw_settings(original_, signals)); error != 0) {
    return std::unexpected(TerminalError("cannot enter raw mode", error));
  }
  return {};
}

RawMode::RawMode(RawMode&& other) noexcept : fd_(std::exchange(other.fd_, -1)), original_(other.original_) {}

RawMode& RawMode::operator=(RawMode&& other) noexcept {
  if (this != &other) {
    (void)leave();
    fd_ = std::exchange(other.fd_, -1);
    original_ = other.original_;
  }
  return *this;
}

RawMode::~RawMode() { (void)leave(); }

std::expected<void, TerminalError> RawMode::leave() {
  if (fd_ < 0) return {};
  const int fd = std::exchange(fd_, -1);
  // After output already written has gone out, so that it is not cooked afterwards.
  if (const int error = set_attributes(fd, TCSADRAIN, original_); error != 0) {
    return std::unexpected(TerminalError("cannot leave raw mode", error));
  }
  return {};
}

}  // namespace zarn::platform::terminal
