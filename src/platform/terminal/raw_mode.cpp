#include "platform/terminal/raw_mode.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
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

bool in_foreground(int tty_fd) noexcept {
  const pid_t owner = ::tcgetpgrp(tty_fd);
  return owner < 0 || owner == ::getpgrp();
}

bool wait_for_foreground(int tty_fd, const std::function<bool()>& pause) {
  while (!in_foreground(tty_fd)) {
    // The whole group, as the terminal would: a pipeline stops together.
    ::kill(0, SIGTTIN);
    if (in_foreground(tty_fd)) break;
    if (!pause()) return false;
  }
  return true;
}

bool wait_for_foreground(int tty_fd) {
  return wait_for_foreground(tty_fd, [] {
    const timespec look_again{0, 100'000'000};
    ::nanosleep(&look_again, nullptr);
    return true;
  });
}

std::expected<RawMode, TerminalError> RawMode::enter(int fd, bool signals) {
  wait_for_foreground(fd);
  termios original{};
  if (::tcgetattr(fd, &original) != 0)
    return std::unexpected(TerminalError("cannot read the terminal settings", errno));
  // Right away rather than after a flush: keys typed during start-up stay queued.
  if (const int error = set_attributes(fd, TCSANOW, raw_settings(original, signals)); error != 0) {
    return std::unexpected(TerminalError("cannot enter raw mode", error));
  }
  return RawMode(fd, original, signals);
}

std::expected<void, TerminalError> RawMode::set_signals(bool signals) {
  signals_ = signals;
  return reapply();
}

std::expected<void, TerminalError> RawMode::reapply() {
  if (fd_ < 0) return {};
  if (const int error = set_attributes(fd_, TCSANOW, raw_settings(original_, signals_)); error != 0) {
    return std::unexpected(TerminalError("cannot enter raw mode", error));
  }
  return {};
}

std::expected<void, TerminalError> RawMode::lend() {
  if (fd_ < 0) return {};
  // After output already written has gone out, so that it is not cooked afterwards.
  if (const int error = set_attributes(fd_, TCSADRAIN, original_); error != 0) {
    return std::unexpected(TerminalError("cannot leave raw mode", error));
  }
  return {};
}

RawMode::RawMode(RawMode&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), original_(other.original_), signals_(other.signals_) {}

RawMode& RawMode::operator=(RawMode&& other) noexcept {
  if (this != &other) {
    (void)leave();
    fd_ = std::exchange(other.fd_, -1);
    original_ = other.original_;
    signals_ = other.signals_;
  }
  return *this;
}

RawMode::~RawMode() { (void)leave(); }

std::expected<void, TerminalError> RawMode::leave() {
  auto left = lend();
  fd_ = -1;
  return left;
}

}  // namespace zarn::platform::terminal
