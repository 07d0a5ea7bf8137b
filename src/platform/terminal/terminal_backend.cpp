#include "platform/terminal/terminal_backend.hpp"

#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/terminal/cursor_query.hpp"
#include "platform/terminal/escapes.hpp"

namespace zarn::platform::terminal {

std::expected<ScreenSize, TerminalError> FdBackend::screen_size() {
  winsize size{};
  if (::ioctl(output_fd_, TIOCGWINSZ, &size) != 0) {
    return std::unexpected(TerminalError("cannot read the terminal size", errno));
  }
  return ScreenSize{size.ws_col, size.ws_row};
}

std::expected<void, TerminalError> TerminalBackend::write_joined(std::string_view first, std::string_view middle,
                                                                std::string_view last) {
  return write(joined({first, middle, last}));
}

std::expected<void, TerminalError> FdBackend::write(std::string_view bytes) { return write_pieces({bytes}); }

std::expected<void, TerminalError> FdBackend::write_joined(std::string_view first, std::string_view middle,
                                                           std::string_view last) {
  return write_pieces({first, middle, last});
}

std::expected<void, TerminalError> FdBackend::write_pieces(std::initializer_list<std::string_view> pieces) {
  if (const int error = output_.write(pieces); error != 0) {
    return std::unexpected(TerminalError("cannot write to the terminal", error));
  }
  return {};
}

std::expected<void, TerminalError> FdBackend::flush() {
  if (const int error = output_.flush(); error != 0) {
    return std::unexpected(TerminalError("cannot write to the terminal", error));
  }
  return {};
}

namespace {

std::uint16_t zero_based(std::uint32_t one_based) {
  return static_cast<std::uint16_t>(one_based == 0 ? 0 : std::min<std::uint32_t>(one_based - 1, 65535));
}

std::uint16_t count(std::uint32_t value) { return static_cast<std::uint16_t>(std::min<std::uint32_t>(value, 65535)); }

}  // namespace

std::expected<ScreenState, TerminalError> FdBackend::locate(std::string_view then) {
  // The questions go after everything written before them.
  if (auto flushed = flush(); !flushed) return std::unexpected(flushed.error());
  std::string request(escapes::kCursorPositionRequest);
  request += escapes::kScreenSizeRequest;
  request += then;
  auto asked = query_cursor_answers(input_, output_fd_, request, 2, platform::runtime::system_clock(), answer_timeout_);
  if (!asked) return std::unexpected(asked.error());
  if (asked->size() < 2) {
    return std::unexpected(TerminalError("no answer to the cursor position request", ETIMEDOUT));
  }
  const CursorPositionEvent& cursor = (*asked)[0];
  const CursorPositionEvent& corner = (*asked)[1];
  return ScreenState{{zero_based(cursor.column), zero_based(cursor.row)}, {count(corner.column), count(corner.row)}};
}

}  // namespace zarn::platform::terminal
