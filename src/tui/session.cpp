#include "tui/session.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/log/log.hpp"
#include "platform/runtime/clock.hpp"
#include "tui/app/event_loop.hpp"
#include "tui/app/app_start.hpp"
#include "platform/terminal/escapes.hpp"
#include "platform/terminal/inline_terminal.hpp"
#include "platform/terminal/raw_mode.hpp"
#include "platform/terminal/resize.hpp"
#include "platform/terminal/restore.hpp"
#include "platform/terminal/terminal_backend.hpp"

namespace zarn::tui {
namespace {

namespace log = platform::log;
using platform::terminal::TerminalError;

constexpr int kInputFd = STDIN_FILENO;
constexpr int kOutputFd = STDOUT_FILENO;
constexpr std::uint16_t kStartViewportHeight = 4;

// The modes a session switches on, switched off by restore_terminal (or a crash handler).
struct TerminalModes {
  std::optional<platform::terminal::RawMode> raw;
};

std::expected<void, TerminalError> write_out(platform::terminal::TerminalBackend& backend, std::string_view bytes) {
  return backend.write(bytes);
}

// Keys typed before raw mode went through the terminal's line discipline, which turned each Enter
// into a line feed (Ctrl+J, a line break here). They are taken now, their Enters given back,
// before anything else reads the terminal.
void take_cooked_keys(int fd, platform::terminal::TerminalInput& input) {
  int queued = 0;
  if (::ioctl(fd, FIONREAD, &queued) != 0 || queued <= 0) return;
  std::string bytes(static_cast<std::size_t>(queued), '\0');
  const ssize_t n = ::read(fd, bytes.data(), bytes.size());
  if (n <= 0) return;
  bytes.resize(static_cast<std::size_t>(n));
  std::ranges::replace(bytes, '\n', '\r');
  for (auto& event : input.parser.feed(bytes, platform::runtime::system_clock().now_monotonic())) {
    input.pending.push_back(std::move(event));
  }
}

}  // namespace

std::expected<void, std::string> run_tui(TuiRequest request) {
  // Armed before the first mode goes on, so that a signal from here on finds it.
  if (auto armed = platform::terminal::arm_terminal_restore(kOutputFd, kInputFd, platform::terminal::kRestoreBytes);
      !armed) {
    return std::unexpected(TerminalError("cannot enter raw mode", armed.error().error_number()).message());
  }

  platform::terminal::TerminalInput input;
  auto backend = std::make_unique<platform::terminal::FdBackend>(kOutputFd, kInputFd, input);
  const auto fail = [](const TerminalError& error) {
    platform::terminal::restore_terminal();
    return std::unexpected(error.message());
  };
  if (auto on = write_out(*backend, platform::terminal::escapes::kBracketedPasteOn); !on) return fail(on.error());
  TerminalModes modes;
  auto raw = platform::terminal::RawMode::enter(kInputFd);
  if (!raw) return fail(raw.error());
  modes.raw = std::move(*raw);
  take_cooked_keys(kInputFd, input);
  (void)write_out(*backend, platform::terminal::escapes::kPushKeyboardFlags);
  (void)write_out(*backend, platform::terminal::escapes::kModifyOtherKeysOn);

  auto created = platform::terminal::InlineTerminal::create(std::move(backend));
  if (!created) return fail(created.error());
  platform::terminal::InlineTerminal& term = *created;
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
  app::LoopIo io{.input_fd = kInputFd,
                 .input = input,
                 .resize_fd = resizes ? resizes->fd() : -1,
                 .consume_resize = [&resizes] { return resizes && resizes->consume(); },
                 .version = request.version,
                 .exit_fd = exits ? exits->fd() : -1};
  auto ended = app::run_event_loop(*session, term, io);

  session.reset();
  // The restore goes after the last update, which may still be on its way to a slow terminal.
  (void)term.flush();
  // Also leaves the cursor below the viewport, as after a signal, for the shell's next output.
  platform::terminal::restore_terminal();
  modes.raw.reset();
  if (!ended) return std::unexpected(ended.error().message());
  return {};
}

}  // namespace zarn::tui
