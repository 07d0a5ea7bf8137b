#pragma once

#include <expected>
#include <functional>
#include <string_view>

#include "tui/app/state.hpp"
#include "platform/terminal/inline_terminal.hpp"
#include "platform/terminal/terminal_backend.hpp"

// The session's one loop: a poll() over the terminal, the running agent's events, the draw
// signal of the frame scheduler and resizes, with the commit tick as its timeout. Each wait
// handles one source, starting from a randomly chosen one, so none starves the others.
//
//   LoopIo io{.input_fd = STDIN_FILENO, .input = input, .resize_fd = resizes.fd(),
//             .consume_resize = [&] { return resizes.consume(); }, .version = version};
//   auto ended = run_event_loop(*app, terminal, io);
namespace zarn::tui::app {

struct LoopIo {
  int input_fd = -1;  // the terminal, in raw mode
  platform::terminal::TerminalInput& input;
  int resize_fd = -1;  // readable after a resize; -1 for none
  std::function<bool()> consume_resize;
  std::string_view version;  // for the banner
  int exit_fd = -1;          // readable once the process is told to go (ExitSignalListener); -1 for none
};

// Ends with success when the user quits, the process is told to go or the terminal's input ends;
// with the error of a failed terminal write otherwise. Every way out leaves the meeting first
// (leave_meeting), so that what the running agent showed is kept and saved.
[[nodiscard]] std::expected<void, platform::terminal::TerminalError> run_event_loop(App& app, platform::terminal::InlineTerminal& terminal,
                                                                          LoopIo& io);

}  // namespace zarn::tui::app
