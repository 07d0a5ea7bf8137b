#pragma once

#include <cstdint>
#include <expected>

#include "platform/terminal/terminal_error.hpp"

namespace zarn::platform::terminal {

struct TerminalSize {
  std::uint16_t columns = 0;
  std::uint16_t rows = 0;
  friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

// The size the terminal on `fd` reports now.
[[nodiscard]] std::expected<TerminalSize, TerminalError> terminal_size(int fd);

// SIGWINCH as a descriptor a poll() loop can wait on: it becomes readable after the terminal was
// resized and stays so until consume(). Several resizes before a consume count as one; read the
// size afresh after consuming, so that a resize arriving meanwhile is seen next round.
//
//   auto resizes = ResizeSignal::install();
//   pollfd{resizes->fd(), POLLIN}; on POLLIN: resizes->consume(); auto size = terminal_size(tty);
//
// One at a time per process, since the signal has one handler; the previous one is put back
// when this goes away.
class ResizeSignal {
 public:
  [[nodiscard]] static std::expected<ResizeSignal, TerminalError> install();

  ResizeSignal(ResizeSignal&& other) noexcept;
  ResizeSignal& operator=(ResizeSignal&& other) noexcept;
  ResizeSignal(const ResizeSignal&) = delete;
  ResizeSignal& operator=(const ResizeSignal&) = delete;
  ~ResizeSignal();

  int fd() const noexcept { return fd_; }
  // Clears the readiness; true when a resize had come.
  bool consume() noexcept;

 private:
  explicit ResizeSignal(int fd) noexcept : fd_(fd) {}
  void uninstall() noexcept;

  int fd_ = -1;
};

}  // namespace zarn::platform::terminal
