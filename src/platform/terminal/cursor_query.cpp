#include "platform/terminal/cursor_query.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include "platform/fs/unique_fd.hpp"
#include "platform/terminal/escapes.hpp"
#include "platform/terminal/stdout_lock.hpp"

namespace zarn::platform::terminal {
namespace {

constexpr std::chrono::milliseconds kFenceGrace{100};

bool is_answer(const InputEvent& event) {
  return std::holds_alternative<CursorPositionEvent>(event) || std::holds_alternative<DeviceReportEvent>(event);
}

// Moves the answers of the question asked after `round` fences out of `pending` (from `first`
// on), and drops those of earlier questions wherever they stand.
void take_answers(std::deque<ArrivedEvent>& pending, std::size_t first, std::uint64_t round, TerminalAnswers& answers) {
  for (std::size_t i = 0; i < pending.size();) {
    ArrivedEvent& arrived = pending[i];
    if (!is_answer(arrived.event) || (arrived.round == round && i < first)) {
      ++i;
      continue;
    }
    if (arrived.round == round) {
      if (const auto* position = std::get_if<CursorPositionEvent>(&arrived.event)) {
        answers.positions.push_back(*position);
      } else {
        answers.reports.push_back(std::get<DeviceReportEvent>(arrived.event));
      }
    }
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

}  // namespace

std::expected<TerminalAnswers, TerminalError> ask_terminal(TerminalInput& input, int out, std::string_view request,
                                                           std::size_t positions,
                                                           const platform::runtime::Clock& clock,
                                                           std::chrono::milliseconds timeout) {
  const bool fenced = input.fences_answered;
  // This question's answers come once every fence before it has been answered.
  const std::uint64_t round = fenced ? input.fences_asked.load() : input.fences_heard;
  {
    std::string written(request);
    if (fenced) written += escapes::kPrimaryAttributesRequest;
    const std::lock_guard hold(stdout_lock());
    if (const int error = platform::fs::write_all(out, written); error != 0)
      return std::unexpected(TerminalError("cannot ask the terminal", error));
  }
  if (fenced) ++input.fences_asked;
  auto deadline = platform::runtime::deadline_after(clock.now_monotonic(), timeout);
  bool positions_in = false;
  // Without fences, answers already read were an earlier question's.
  const std::size_t first = fenced ? 0 : input.pending.size();
  TerminalAnswers answers;
  const auto done = [&] {
    if (fenced) return input.fences_heard > round;
    return answers.positions.size() >= positions;
  };
  while (!done() && input.reader) {
    const auto now = clock.now_monotonic();
    const bool late = now >= deadline;  // one last look at what came
    if (!late) input.reader->wait_for(deadline - now);
    const bool open = input.take();
    take_answers(input.pending, first, round, answers);
    if (!open || late) break;
    // Terminals send the fence's answer right behind the others; one that has not by then does
    // not answer it, and is not waited for the whole time.
    if (fenced && !positions_in && positions > 0 && answers.positions.size() >= positions) {
      positions_in = true;
      deadline = std::min(deadline, platform::runtime::deadline_after(clock.now_monotonic(), kFenceGrace));
    }
  }
  answers.fenced = fenced && input.fences_heard > round;
  if (fenced && !answers.fenced && positions > 0 && answers.positions.size() >= positions) {
    // It answers where the cursor is but not the fence: later questions go without it.
    input.fences_answered = false;
  }
  return answers;
}

}  // namespace zarn::platform::terminal
