#pragma once

#include <chrono>
#include <expected>
#include <string_view>
#include <vector>

#include "platform/runtime/clock.hpp"
#include "platform/terminal/keys.hpp"
#include "platform/terminal/terminal_error.hpp"
#include "platform/terminal/terminal_input.hpp"

namespace zarn::platform::terminal {

// Sends `request`, which asks `count` cursor-position questions, in one write on `out` and takes
// the terminal's reads until that many answers came or `timeout` passed. The answers come back in
// the order they came (fewer when the terminal did not answer in time); everything else read
// meanwhile stays in `input.pending`, stamped as it came, and a sequence cut by the end of the
// wait is finished by the next take.
//
//   auto answers = query_cursor_answers(input, tty, "\x1b[6n", 1, system_clock(), 1s);
//   if (answers && !answers->empty()) start_row = answers->front().row - 1;
[[nodiscard]] std::expected<std::vector<CursorPositionEvent>, TerminalError> query_cursor_answers(
    TerminalInput& input, int out, std::string_view request, std::size_t count, const platform::runtime::Clock& clock,
    std::chrono::milliseconds timeout);

}  // namespace zarn::platform::terminal
