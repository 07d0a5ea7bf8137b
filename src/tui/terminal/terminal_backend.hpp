#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "tui/terminal/cell_buffer.hpp"
#include "tui/terminal/terminal_error.hpp"

namespace zarn::tui::terminal {

struct ScreenSize {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool operator==(const ScreenSize&) const = default;
};

// What the inline terminal needs of a terminal: its size, where the cursor is, and a way to send
// bytes. Each call of `write` carries one whole update.
class TerminalBackend {
 public:
  virtual ~TerminalBackend() = default;

  [[nodiscard]] virtual std::expected<ScreenSize, TerminalError> screen_size() = 0;
  [[nodiscard]] virtual std::expected<Position, TerminalError> cursor_position() = 0;
  [[nodiscard]] virtual std::expected<void, TerminalError> write(std::string_view bytes) = 0;
};

// A terminal behind file descriptors: bytes go to `output_fd` (all of them, across short writes),
// the size comes from the tty, and the cursor-position answer is read from `input_fd`, which must
// be in raw mode. Bytes that arrive before the answer are dropped.
class FdBackend final : public TerminalBackend {
 public:
  FdBackend(int output_fd, int input_fd, int answer_timeout_ms = 1000)
      : output_fd_(output_fd), input_fd_(input_fd), answer_timeout_ms_(answer_timeout_ms) {}

  [[nodiscard]] std::expected<ScreenSize, TerminalError> screen_size() override;
  [[nodiscard]] std::expected<Position, TerminalError> cursor_position() override;
  [[nodiscard]] std::expected<void, TerminalError> write(std::string_view bytes) override;

 private:
  int output_fd_;
  int input_fd_;
  int answer_timeout_ms_;
};

// Reads "ESC [ row ; column R" (1-based) at the end of `bytes`, as the answer to a cursor-position
// request; anything before it is ignored.
[[nodiscard]] std::expected<Position, TerminalError> parse_cursor_position_answer(std::string_view bytes);

}  // namespace zarn::tui::terminal
