#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string_view>

#include "tui/app/app.hpp"
#include "platform/terminal/inline_terminal.hpp"
#include "platform/runtime/notify.hpp"
#include "platform/terminal/terminal_backend.hpp"

// The session's one loop: a poll() over the terminal, the running agent's events, the draw
// signal of the frame scheduler and resizes, waiting no longer than the tick's next deadline.
// Each step handles every source that is ready, in a fixed order and a bounded amount of each,
// so none starves the others: the terminal's next event, the agent's events, the idle wait's;
// then the tick, the transcript and, when the scheduler asked for one, a frame.
//
//   LoopIo io{.input = input, .resize_fd = resizes.fd(),
//             .consume_resize = [&] { return resizes.consume(); }, .version = version};
//   auto ended = run_event_loop(*app, terminal, io);
namespace zarn::tui::app {

struct LoopIo {
  platform::terminal::TerminalInput& input;  // its reader reads the terminal, in raw mode
  int resize_fd = -1;  // readable after a resize; -1 for none
  std::function<bool()> consume_resize;
  std::string_view version;  // for the banner
  int exit_fd = -1;          // readable once the process is told to go (ExitSignalListener); -1 for none
};

// The loop of one session. run() is all a session needs; a test may drive step() itself, with the
// App on a manual clock and the frame scheduler not started (draws then come from `draw`).
class Loop;

class EventLoop {
 public:
  using Result = std::expected<void, platform::terminal::TerminalError>;

  EventLoop(App& app, platform::terminal::InlineTerminal& terminal, LoopIo& io,
            std::shared_ptr<platform::runtime::Notify> draw);
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Starts the thread that turns the App's frame requests into `draw`.
  void start_scheduler();
  // Steps until the App quits or the input ends, then leaves the meeting and writes the rest.
  Result run();
  // The idle work, one wait, the ready sources in order, the tick, the transcript and a frame
  // when one is due. false: the terminal's input ended, which ends the session normally.
  std::expected<bool, platform::terminal::TerminalError> step();

 private:
  std::unique_ptr<Loop> loop_;
};

// Ends with success when the user quits, the process is told to go or the terminal's input ends;
// with the error of a failed terminal write otherwise. Every way out leaves the meeting first
// (leave_meeting), so that what the running agent showed is kept and saved.
[[nodiscard]] std::expected<void, platform::terminal::TerminalError> run_event_loop(App& app, platform::terminal::InlineTerminal& terminal,
                                                                          LoopIo& io);

}  // namespace zarn::tui::app
