#pragma once

#include <expected>

#include "platform/terminal/terminal_error.hpp"

namespace zarn::platform::terminal {

// SIGWINCH as a descriptor a poll() loop can wait on: it becomes readable after the terminal was
// resized and stays so until consume(). Several resizes before a consume count as one; read the
// size afresh after consuming, so that a resize arriving meanwhile is seen next round.
//
//   auto resizes = ResizeSignal::install();
//   pollfd{resizes->fd(), POLLIN}; on POLLIN: if (resizes->consume()) draw a frame, which reads
//   the new size from TerminalBackend::screen_size()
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
