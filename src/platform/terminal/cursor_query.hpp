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

// What one question to the terminal brought back, in the order it came.
struct TerminalAnswers {
  std::vector<CursorPositionEvent> positions;
  // The version report and secondary device attributes; the fence's answer is not among them.
  std::vector<DeviceReportEvent> reports;
  // The fence was answered: whatever the terminal answers at all has come.
  bool fenced = false;
};

// Sends `request`, which asks `positions` cursor-position questions and maybe others, then a
// fence (the primary device attributes, which terminals answer in order after everything asked
// before), in one write on `out`, and takes the terminal's reads until the fence is answered or
// `timeout` passed. An answer that came after its own question's time-out is told apart by the
// fences answered before it and dropped, so a slow answer is never taken for a later question's.
// A terminal that answers the positions but not the fence is asked without one from then on.
// Everything else read meanwhile stays in `input.pending`, stamped as it came, and a sequence cut
// by the end of the wait is finished by the next take.
//
//   auto answers = ask_terminal(input, tty, "\x1b[6n", 1, system_clock(), 1s);
//   if (answers && !answers->positions.empty()) start_row = answers->positions.front().row - 1;
[[nodiscard]] std::expected<TerminalAnswers, TerminalError> ask_terminal(TerminalInput& input, int out,
                                                                         std::string_view request,
                                                                         std::size_t positions,
                                                                         const platform::runtime::Clock& clock,
                                                                         std::chrono::milliseconds timeout);

}  // namespace zarn::platform::terminal
