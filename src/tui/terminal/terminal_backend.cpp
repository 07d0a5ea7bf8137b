/*
 * Talks to a terminal through two descriptors: size queries and output use one, and the
 * cursor-position answer comes back on the other. cursor_position() sends its request through
 * write(), then gathers input until parse_cursor_position_answer() accepts what has arrived.
 * Failures come back as a TerminalError with an errno value, while an interrupted read, write or
 * wait is tried again.
 */
#include "tui/terminal/terminal_backend.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

#include "tui/terminal/escapes.hpp"

namespace zarn::tui::terminal {

namespace {

// Counts all bytes read during one request, keys typed before the answer included, so input
// without an answer ends in EPROTO.
constexpr std::size_t kMaxAnswerBytes = 256;

}  // namespace

std::expected<ScreenSize, TerminalError> FdBackend::screen_size() {
  winsize size{};
  if (::ioctl(output_fd_, TIOCGWINSZ, &size) != 0) {
    return std::unexpected(TerminalError("cannot read the terminal size", errno));
  }
  return ScreenSize{size.ws_col, size.ws_row};
}

std::expected<void, TerminalError> FdBackend::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(output_fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(TerminalError("cannot write to the terminal", errno));
    }
    // After a short write only the rest is sent: 10 bytes taken of 25 leave 15.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<Position, TerminalError> FdBackend::cursor_position() {
  if (auto sent = write(escapes::kCursorPositionRequest); !sent) return std::unexpected(sent.error());
  std::string answer;
  while (answer.size() < kMaxAnswerBytes) {
    pollfd wait{input_fd_, POLLIN, 0};
    const int ready = ::poll(&wait, 1, answer_timeout_ms_);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return std::unexpected(TerminalError("cannot wait for the cursor position", errno));
    if (ready == 0) return std::unexpected(TerminalError("no answer to the cursor position request", ETIMEDOUT));
    // One byte per read leaves whatever follows the closing R for the next reader.
    char byte = 0;
    const ssize_t got = ::read(input_fd_, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    // End of input sets no errno, hence EIO.
    if (got <= 0) return std::unexpected(TerminalError("cannot read the cursor position", got < 0 ? errno : EIO));
    answer += byte;
    if (byte == 'R') {
      // A typed R gets here too; it does not parse, so reading goes on.
      if (auto position = parse_cursor_position_answer(answer)) return position;
    }
  }
  return std::unexpected(TerminalError("cannot read the cursor position", EPROTO));
}

std::expected<Position, TerminalError> parse_cursor_position_answer(std::string_view bytes) {
  const auto fail = [] { return std::unexpected(TerminalError("cannot read the cursor position", EPROTO)); };
  const std::size_t start = bytes.rfind("\x1b[");
  if (start == std::string_view::npos || bytes.empty() || bytes.back() != 'R') return fail();
  // Cuts off the two leading bytes and the R: ESC [24;80R has 8 bytes, so 5 remain, "24;80".
  std::string_view body = bytes.substr(start + 2, bytes.size() - start - 3);
  const std::size_t semicolon = body.find(';');
  if (semicolon == std::string_view::npos) return fail();
  unsigned row = 0;
  unsigned column = 0;
  const auto parse = [](std::string_view text, unsigned& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The upper limit is 65536 because 1 is subtracted below, and 65535 is the most a uint16_t
    // holds.
    return error == std::errc{} && end == text.data() + text.size() && value >= 1 && value <= 65536;
  };
  if (!parse(body.substr(0, semicolon), row) || !parse(body.substr(semicolon + 1), column)) return fail();
  return Position{static_cast<std::uint16_t>(column - 1), static_cast<std::uint16_t>(row - 1)};
}

}  // namespace zarn::tui::terminal
