// A settled change of width: the cursor question, the viewport's rows erased where the terminal's
// reflow left them and the viewport drawn again. It must cost the same however long the transcript
// above it is, so the transcript's rows are the argument.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/terminal/inline_terminal.hpp"
#include "platform/terminal/inline_terminal_test_support.hpp"
#include "platform/terminal/recording_backend_test_support.hpp"

namespace zarn::platform::terminal {
namespace {

constexpr std::uint16_t kHeight = 40;
constexpr std::uint16_t kViewportRows = 5;

void draw_input_box(Frame& frame) {
  const Rect area = frame.area;
  const std::string rule(area.width, '-');
  frame.buffer.set_string(0, area.y, "Working", {});
  frame.buffer.set_string(0, area.y + 1, rule, {});
  frame.buffer.set_string(0, area.y + 2, "> a question being typed", {});
  frame.buffer.set_string(0, area.y + 3, rule, {});
  frame.buffer.set_string(0, area.y + 4, "footer", {});
  frame.set_cursor({24, static_cast<std::uint16_t>(area.y + 2)});
}

void BM_SettledWidthChange(benchmark::State& state) {
  const auto rows = static_cast<std::size_t>(state.range(0));
  auto owned = std::make_unique<RecordingBackend>();
  RecordingBackend& backend = *owned;
  backend.size = ScreenSize{100, kHeight};
  backend.cursor = Position{0, kHeight - 1};
  auto terminal = InlineTerminal::create(std::move(owned));
  if (!terminal || !terminal->set_viewport_height(kViewportRows)) {
    state.SkipWithError("no terminal");
    return;
  }
  InlineTerminalProbe::set_resize_settling(*terminal, std::chrono::milliseconds(0));
  std::vector<StyledLine> transcript;
  for (std::size_t row = 0; row < rows; ++row) {
    StyledLine line;
    line.push("Alice: the patch reads well; row " + std::to_string(row) + " of the transcript");
    transcript.push_back(std::move(line));
  }
  if (!terminal->insert_history_lines(std::move(transcript)) || !terminal->draw_frame(draw_input_box)) {
    state.SkipWithError("the transcript was not written");
    return;
  }
  std::uint16_t width = 100;
  const int asked = backend.cursor_queries;
  std::size_t erased = 0;
  for (auto _ : state) {
    width = width == 100 ? 99 : 100;
    backend.size = ScreenSize{width, kHeight};
    // The cursor stays on the input line's row, as a terminal that wraps the rules below it
    // leaves it.
    backend.located = {{{24, static_cast<std::uint16_t>(kHeight - 3)}, ScreenSize{width, kHeight}}};
    if (!terminal->set_viewport_height(kViewportRows) || !terminal->draw_frame(draw_input_box)) {
      state.SkipWithError("the settling update failed");
      return;
    }
    for (const auto& write : backend.writes) erased += write.find("\x1b[J") != std::string::npos;
    backend.writes.clear();
  }
  // One question and one erasing update per change, or the case timed is not a settled resize.
  const auto changes = static_cast<double>(state.iterations());
  state.counters["queries/change"] = (backend.cursor_queries - asked) / changes;
  state.counters["erasures/change"] = static_cast<double>(erased) / changes;
}
BENCHMARK(BM_SettledWidthChange)->Arg(100)->Arg(10'000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zarn::platform::terminal

BENCHMARK_MAIN();
