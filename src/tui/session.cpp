#include "tui/session.hpp"

#include <cstdlib>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/log/log.hpp"
#include "platform/runtime/clock.hpp"
#include "tui/app/event_loop.hpp"
#include "tui/app/app_start.hpp"
#include "platform/terminal/inline_terminal.hpp"
#include "platform/terminal/raw_mode.hpp"
#include "platform/terminal/resize.hpp"
#include "platform/terminal/terminal_kind.hpp"
#include "platform/terminal/restore.hpp"
#include "platform/terminal/terminal_backend.hpp"

namespace zarn::tui {
namespace {

namespace log = platform::log;
using platform::terminal::TerminalError;

constexpr int kInputFd = STDIN_FILENO;
constexpr int kOutputFd = STDOUT_FILENO;
constexpr std::uint16_t kStartViewportHeight = 4;
// How long the end waits for the terminal to answer the last updates' checks: a local terminal
// answers in a millisecond, one over a slow link in a few hundred.
constexpr std::chrono::milliseconds kLastAnswersWait{300};

// How the terminal rewraps the viewport on a resize is known for the kinds measured; any other
// gets the reading that never erases a row of the transcript, and the log says so.
void log_terminal_kind(platform::terminal::TerminalKind kind) {
  const std::string_view name = platform::terminal::name_of(kind);
  if (kind == platform::terminal::TerminalKind::Unknown) {
    log::info("zarn::app::state", "Terminal of an unknown kind: resizes may leave copies of the input box in its history",
              {{"terminal", log::display(name)}});
  } else {
    log::info("zarn::app::state", "Terminal identified", {{"terminal", log::display(name)}});
  }
}

}  // namespace

std::expected<void, std::string> run_tui(TuiRequest request) {
  // Declared first, so that it goes last: the backend reads through its input.
  std::unique_ptr<platform::terminal::HeldTerminal> held = std::move(request.terminal);
  if (!held) {
    auto taken = platform::terminal::HeldTerminal::hold(kInputFd, kOutputFd);
    if (!taken) return std::unexpected(taken.error().message());
    held = std::move(*taken);
  }
  platform::terminal::TerminalInput& input = held->input;
  auto backend = std::make_unique<platform::terminal::FdBackend>(kOutputFd, input);
  const auto fail = [&held](const TerminalError& error) {
    held->stop_reading();
    platform::terminal::restore_terminal();
    return std::unexpected(error.message());
  };
  if (auto keys = held->take_signal_keys(); !keys) return fail(keys.error());
  if (auto on = held->enter_session_modes(); !on) return fail(on.error());

  auto created = platform::terminal::InlineTerminal::create(std::move(backend));
  if (!created) return fail(created.error());
  platform::terminal::InlineTerminal& term = *created;
  log_terminal_kind(term.terminal_kind());
  if (auto sized = term.set_viewport_height(kStartViewportHeight); !sized) return fail(sized.error());

  // From here a signal to go waits for the session to save what was shown (until the App is gone).
  auto exits = platform::terminal::ExitSignalListener::listen();
  if (!exits) log::warn("zarn::app::state", "Signals end the session unsaved", {{"error", log::display(exits.error().message())}});
  auto resizes = platform::terminal::ResizeSignal::install();
  if (!resizes) log::warn("zarn::app::state", "Resizes are not followed", {{"error", log::display(resizes.error().message())}});

  std::unique_ptr<app::App> session = app::build_app({.config = std::move(request.config),
                                                      .working_dir = std::move(request.working_dir),
                                                      .warnings = std::move(request.warnings),
                                                      .resume = std::move(request.resume)});
  app::LoopIo io{.input = input,
                 .resize_fd = resizes ? resizes->fd() : -1,
                 .consume_resize = [&resizes] { return resizes && resizes->consume(); },
                 .version = request.version,
                 .exit_fd = exits ? exits->fd() : -1};
  auto ended = app::run_event_loop(*session, term, io);

  session.reset();
  // The restore goes after the last update, which may still be on its way to a slow terminal.
  (void)term.flush();
  term.await_checks(kLastAnswersWait);
  held->stop_reading();
  // Also leaves the cursor below the viewport, as after a signal, for the shell's next output.
  platform::terminal::restore_terminal();
  if (!ended) return std::unexpected(ended.error().message());
  return {};
}

}  // namespace zarn::tui
