#include "platform/terminal/held_terminal.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/runtime/clock.hpp"
#include "platform/terminal/restore.hpp"

namespace zarn::platform::terminal {
namespace {

void take_cooked_keys(int fd, TerminalInput& input) {
  int queued = 0;
  if (::ioctl(fd, FIONREAD, &queued) != 0 || queued <= 0) return;
  std::string bytes(static_cast<std::size_t>(queued), '\0');
  const ssize_t n = ::read(fd, bytes.data(), bytes.size());
  if (n <= 0) return;
  bytes.resize(static_cast<std::size_t>(n));
  std::ranges::replace(bytes, '\n', '\r');
  const auto now = platform::runtime::system_clock().now_monotonic();
  input.add(input.parser.feed(bytes, now), now);
}

}  // namespace

std::expected<std::unique_ptr<HeldTerminal>, TerminalError> HeldTerminal::hold(int tty_fd, int output_fd) {
  // Armed before the mode goes on, so that a signal from here on finds it.
  if (auto armed = arm_terminal_restore(output_fd, tty_fd, kRestoreBytes); !armed) {
    return std::unexpected(TerminalError("cannot enter raw mode", armed.error().error_number()));
  }
  auto raw = RawMode::enter(tty_fd, /*signals=*/true);
  if (!raw) {
    disarm_terminal_restore();
    return std::unexpected(raw.error());
  }
  std::unique_ptr<HeldTerminal> held(new HeldTerminal(std::move(*raw)));
  take_cooked_keys(tty_fd, held->input);
  auto reader = TerminalReader::start(tty_fd, platform::runtime::system_clock());
  if (!reader) return std::unexpected(reader.error());  // the destructor puts the terminal back
  held->input.reader = std::move(*reader);
  return held;
}

HeldTerminal::~HeldTerminal() {
  // Before the settings go back: what the reader has not read is the shell's.
  input.reader.reset();
  if (raw_ && raw_->active()) {
    (void)raw_->leave();
    disarm_terminal_restore();
  }
}

}  // namespace zarn::platform::terminal
