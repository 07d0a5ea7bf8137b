#include "platform/terminal/cursor_query.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string_view>
#include <variant>

#include "platform/fs/unique_fd.hpp"
#include "platform/terminal/escapes.hpp"
#include "platform/terminal/stdout_lock.hpp"

namespace zarn::platform::terminal {
namespace {

int poll_timeout(platform::runtime::MonoTime now, platform::runtime::MonoTime deadline) {
  if (now >= deadline) return 0;
  // Rounded up: rounding down would wake just before the deadline and poll once more for nothing.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return left > 60'000 ? 60'000 : static_cast<int>(left);
}

}  // namespace

std::expected<CursorAnswers, TerminalError> query_cursor_answers(int in, int out, std::string_view request,
                                                                  std::size_t count, InputParser& parser,
                                                                  const platform::runtime::Clock& clock,
                                                                  std::chrono::milliseconds timeout) {
  {
    const std::lock_guard hold(stdout_lock());
    if (const int error = platform::fs::write_all(out, request); error != 0)
      return std::unexpected(TerminalError("cannot ask for the cursor position", error));
  }
  const auto deadline = platform::runtime::deadline_after(clock.now_monotonic(), timeout);
  CursorAnswers result;
  char buffer[256];
  while (result.positions.size() < count) {
    const auto now = clock.now_monotonic();
    pollfd p{in, POLLIN, 0};
    const int ready = ::poll(&p, 1, poll_timeout(now, deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(TerminalError("cannot wait for the cursor position", errno));
    }
    if (ready == 0) {
      if (now >= deadline) return result;
      continue;
    }
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::unexpected(TerminalError("cannot read the cursor position", errno));
    }
    if (n == 0) return result;
    for (InputEvent& event : parser.feed(std::string_view(buffer, static_cast<std::size_t>(n)), now)) {
      const auto* position = std::get_if<CursorPositionEvent>(&event);
      if (position != nullptr && result.positions.size() < count) {
        result.positions.push_back(*position);
      } else {
        result.typed.push_back(std::move(event));
      }
    }
  }
  return result;
}

std::expected<CursorQueryResult, TerminalError> query_cursor_position(int in, int out, InputParser& parser,
                                                                      const platform::runtime::Clock& clock,
                                                                      std::chrono::milliseconds timeout) {
  auto answers = query_cursor_answers(in, out, escapes::kCursorPositionRequest, 1, parser, clock, timeout);
  if (!answers) return std::unexpected(answers.error());
  CursorQueryResult result{.position = std::nullopt, .typed = std::move(answers->typed)};
  if (!answers->positions.empty()) result.position = answers->positions.front();
  return result;
}

}  // namespace zarn::platform::terminal
