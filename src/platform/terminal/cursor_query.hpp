#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/runtime/clock.hpp"
#include "platform/terminal/input_parser.hpp"
#include "platform/terminal/keys.hpp"
#include "platform/terminal/terminal_error.hpp"

namespace zarn::platform::terminal {

struct CursorQueryResult {
  // Absent when the terminal did not answer in time (or input ended).
  std::optional<CursorPositionEvent> position;
  // What the user typed while the answer was awaited, in order, for the caller to handle as if
  // it had read it itself.
  std::vector<InputEvent> typed;
};

// Asks the terminal where the cursor is ("\x1b[6n" on `out`) and reads `in` until the answer
// comes or `timeout` passes. Bytes are fed to the caller's `parser`, so keys typed meanwhile are
// kept and a sequence cut by the end of the wait is finished by the caller's next read.
//
//   InputParser parser;
//   auto asked = query_cursor_position(tty, tty, parser, system_clock(), 2s);
//   if (asked && asked->position) start_row = asked->position->row - 1;
[[nodiscard]] std::expected<CursorQueryResult, TerminalError> query_cursor_position(
    int in, int out, InputParser& parser, const platform::runtime::Clock& clock, std::chrono::milliseconds timeout);

struct CursorAnswers {
  // In the order they came; fewer than asked for when the terminal did not answer in time.
  std::vector<CursorPositionEvent> positions;
  std::vector<InputEvent> typed;
};

// Sends `request`, which asks `count` cursor-position questions, in one write and reads until
// that many answers came or `timeout` passed, as query_cursor_position does for one.
[[nodiscard]] std::expected<CursorAnswers, TerminalError> query_cursor_answers(
    int in, int out, std::string_view request, std::size_t count, InputParser& parser,
    const platform::runtime::Clock& clock, std::chrono::milliseconds timeout);

}  // namespace zarn::platform::terminal
