#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "platform/terminal/cell_buffer.hpp"
#include "platform/terminal/terminal_error.hpp"

namespace zarn::platform::terminal {

struct TerminalSize {
  std::uint16_t columns = 0;
  std::uint16_t rows = 0;
  friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

// The size the terminal on `fd` reports now.
[[nodiscard]] std::expected<TerminalSize, TerminalError> terminal_size(int fd);

// An inline viewport as it stood before the terminal changed size: its top row, where the cursor
// was left, and how many columns of each of its rows the terminal holds (every cell written since
// the row was last erased, blanks included).
struct ViewportBeforeResize {
  std::uint16_t top = 0;
  Position cursor;
  std::span<const std::uint16_t> row_widths;
};

// The viewport's top row after a resize, counted back from the row the terminal now shows the
// cursor on. A terminal that rewraps its lines keeps the cursor on its character and spreads each
// row wider than the new width over several rows, so the rows above the cursor may take more
// rows than before; one that pulls scrollback into a taller screen moves the cursor down with
// its line. Negative when the terminal pushed the viewport's first rows into the scrollback.
//
//   int top = viewport_top_after_resize({area.y, cursor, widths}, asked_cursor.y, new_columns);
int viewport_top_after_resize(const ViewportBeforeResize& before, std::uint16_t cursor_row, std::uint16_t columns);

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
