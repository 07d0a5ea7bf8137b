#include "platform/terminal/cursor_query.hpp"

#include <mutex>
#include <string_view>
#include <variant>

#include "platform/fs/unique_fd.hpp"
#include "platform/terminal/escapes.hpp"
#include "platform/terminal/stdout_lock.hpp"

namespace zarn::platform::terminal {
namespace {

// Moves the answers among the events from `first` on out of `pending`, up to `count` in all.
void take_answers(std::deque<ArrivedEvent>& pending, std::size_t first, std::size_t count,
                  std::vector<CursorPositionEvent>& answers) {
  for (std::size_t i = first; i < pending.size() && answers.size() < count;) {
    if (const auto* answer = std::get_if<CursorPositionEvent>(&pending[i].event)) {
      answers.push_back(*answer);
      pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

}  // namespace

std::expected<std::vector<CursorPositionEvent>, TerminalError> query_cursor_answers(
    TerminalInput& input, int out, std::string_view request, std::size_t count, const platform::runtime::Clock& clock,
    std::chrono::milliseconds timeout) {
  {
    const std::lock_guard hold(stdout_lock());
    if (const int error = platform::fs::write_all(out, request); error != 0)
      return std::unexpected(TerminalError("cannot ask for the cursor position", error));
  }
  const auto deadline = platform::runtime::deadline_after(clock.now_monotonic(), timeout);
  // Answers to an earlier question that came too late are not this one's.
  const std::size_t first = input.pending.size();
  std::vector<CursorPositionEvent> answers;
  while (answers.size() < count && input.reader) {
    const auto now = clock.now_monotonic();
    const bool late = now >= deadline;  // one last look at what came
    if (!late) input.reader->wait_for(deadline - now);
    const bool open = input.take();
    take_answers(input.pending, first, count, answers);
    if (!open || late) break;
  }
  return answers;
}

}  // namespace zarn::platform::terminal
