/*
 * Carries output to a terminal descriptor and turns the terminal's answers into cursor positions,
 * screen sizes and identity. Writes go through output_, while answers are gathered in input_.
 * locate and identify flush, ask and wait for the reply; update checks instead append their
 * questions to the caller's bytes and are collected later. Those checks are matched to answers by
 * round number, so they stay queued in the order they were asked.
 */
#include "platform/terminal/terminal_backend.hpp"

#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/terminal/cursor_query.hpp"
#include "platform/terminal/escapes.hpp"

namespace zarn::platform::terminal {

// A successful call may still report zero columns or rows; they are passed on unchanged.
std::expected<ScreenSize, TerminalError> FdBackend::screen_size() {
  winsize size{};
  if (::ioctl(output_fd_, TIOCGWINSZ, &size) != 0) {
    return std::unexpected(TerminalError("cannot read the terminal size", errno));
  }
  return ScreenSize{size.ws_col, size.ws_row};
}

// Joins the pieces first so that write is called once; FdBackend overrides this to hand them on
// unjoined.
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

// Terminal positions count from 1: column 1 becomes 0 and 80 becomes 79. A 0 stays 0 instead of
// wrapping round, and large values stop at 65535.
std::uint16_t zero_based(std::uint32_t one_based) {
  return static_cast<std::uint16_t>(one_based == 0 ? 0 : std::min<std::uint32_t>(one_based - 1, 65535));
}

std::uint16_t count(std::uint32_t value) { return static_cast<std::uint16_t>(std::min<std::uint32_t>(value, 65535)); }

// The answers to the cursor question and the far-corner probe, in that order.
ScreenState state_of(const std::vector<CursorPositionEvent>& positions) {
  // Both entries are read unchecked, so callers must first see that at least two positions came.
  const CursorPositionEvent& cursor = positions[0];
  const CursorPositionEvent& corner = positions[1];
  // The corner's 1-based position is itself the size: a corner at column 80, row 24 means 80 by
  // 24, so only the cursor is shifted.
  return ScreenState{{zero_based(cursor.column), zero_based(cursor.row)}, {count(corner.column), count(corner.row)}};
}

}  // namespace

// On nullopt, out is untouched and no round is used up.
std::optional<std::uint64_t> FdBackend::append_update_check(std::string& out) {
  if (!input_.fences_answered || !input_.reader || input_.update_checks.size() >= kMostUpdateChecks) {
    return std::nullopt;
  }
  out += escapes::kCursorPositionRequest;
  out += escapes::kScreenSizeRequest;
  out += escapes::kPrimaryAttributesRequest;
  // The round is the count of fences asked before this one, so its fence has been answered once
  // fences_heard exceeds it: round 0 is over when fences_heard is 1.
  const std::uint64_t round = input_.fences_asked++;
  input_.update_checks.push_back({round, {}});
  return round;
}

std::vector<CheckedUpdate> FdBackend::take_update_checks() {
  (void)input_.take();
  std::vector<CheckedUpdate> answered;
  auto& checks = input_.update_checks;
  while (!checks.empty()) {
    const TerminalInput::UpdateCheck& check = checks.front();
    // Two positions are enough, even if the check's fence has not been answered yet.
    if (check.positions.size() >= 2) {
      answered.push_back({check.round, state_of(check.positions)});
    } else if (input_.fences_heard <= check.round) {
      break;  // not reached yet; the ones after it neither
    }
    // Answered, or its fence answered without it: nothing more comes for it.
    checks.pop_front();
  }
  return answered;
}

void FdBackend::await_update_checks(std::chrono::milliseconds timeout) {
  const auto& clock = platform::runtime::system_clock();
  // Set before the flush, so time spent flushing counts against the timeout.
  const auto deadline = platform::runtime::deadline_after(clock.now_monotonic(), timeout);
  if (!input_.update_checks.empty() && flush()) {
    // The last check's fence answered, every answer asked for has come.
    const std::uint64_t last = input_.update_checks.back().round;
    while (input_.reader && input_.fences_heard <= last) {
      const auto now = clock.now_monotonic();
      if (now >= deadline) break;
      input_.reader->wait_for(deadline - now);
      if (!input_.take()) break;
    }
  }
  // Reached on timeout and failed flush too, so no check outlives this call.
  forget_update_checks();
}

std::expected<ScreenState, TerminalError> FdBackend::locate(std::string_view then) {
  // The questions go after everything written before them.
  if (auto flushed = flush(); !flushed) return std::unexpected(flushed.error());
  std::string request(escapes::kCursorPositionRequest);
  request += escapes::kScreenSizeRequest;
  request += then;
  auto asked = ask_terminal(input_, output_fd_, request, 2, platform::runtime::system_clock(), answer_timeout_);
  if (!asked) return std::unexpected(asked.error());
  // One position alone cannot give both cursor and size, so it counts as no answer.
  if (asked->positions.size() < 2) {
    return std::unexpected(TerminalError("no answer to the cursor position request", ETIMEDOUT));
  }
  return state_of(asked->positions);
}

std::expected<FirstLook, TerminalError> FdBackend::identify() {
  if (auto flushed = flush(); !flushed) return std::unexpected(flushed.error());
  std::string request(escapes::kCursorPositionRequest);
  request += escapes::kScreenSizeRequest;
  request += escapes::kVersionRequest;
  request += escapes::kSecondaryAttributesRequest;
  auto asked = ask_terminal(input_, output_fd_, request, 2, platform::runtime::system_clock(), answer_timeout_);
  if (!asked) return std::unexpected(asked.error());
  FirstLook look;
  // Missing positions are no error here, unlike in locate: the identity is still returned, without
  // a state.
  if (asked->positions.size() >= 2) look.state = state_of(asked->positions);
  look.identity.answers = asked->fenced || !asked->positions.empty();
  for (const DeviceReportEvent& report : asked->reports) {
    if (report.kind == DeviceReportEvent::Kind::Version) look.identity.version = report.text;
    if (report.kind == DeviceReportEvent::Kind::SecondaryAttributes) look.identity.secondary = report.text;
  }
  return look;
}

}  // namespace zarn::platform::terminal
