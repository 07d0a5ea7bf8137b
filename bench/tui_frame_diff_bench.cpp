// One frame of a 250x25 viewport: the diff of two cell buffers, the escapes that write its changes,
// and a whole `draw_frame` on a recording backend. Each comes with no cell changed, one cell
// changed and every cell changed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/terminal/cell_buffer.hpp"
#include "platform/terminal/escapes.hpp"
#include "platform/terminal/inline_terminal.hpp"
#include "platform/terminal/recording_backend_test_support.hpp"

namespace zarn::platform::terminal {
namespace {

constexpr std::uint16_t kWidth = 250;
constexpr std::uint16_t kHeight = 25;
constexpr Rect kArea{0, 0, kWidth, kHeight};

// No letter follows itself, so shifting the text by one column changes every cell.
constexpr std::string_view kProse =
    "The agents take turns: Alice reads the patch, Bob checks the tests, and Carol writes a "
    "short note on what changed in the terminal code since the morning; nobody waits for a reply "
    "longer than a few seconds. ";

enum class Change { kNone, kOneCell, kEveryCell };

// A row as the transcript draws it: a coloured bold name, then prose, then a dim note.
StyledLine row_line(std::uint16_t row, std::size_t shift) {
  const std::size_t start = (row * 37 + shift) % kProse.size();
  std::string text;
  while (text.size() < kWidth + 16) {
    text += kProse.substr(start);
    text += kProse.substr(0, start);
  }
  StyledLine line;
  line.push(text.substr(0, 8), TextStyle{}.with_fg(TermColor::Cyan).add(Modifiers::BOLD));
  line.push(text.substr(8, 200));
  line.push(text.substr(208), TextStyle{}.with_fg(TermColor::DarkGray).add(Modifiers::DIM));
  return line;
}

// The frame `frame` (0 or 1) of two that alternate with the given kind of change.
void fill(Buffer& buffer, Change change, int frame) {
  const std::size_t shift = change == Change::kEveryCell ? static_cast<std::size_t>(frame) : 0;
  for (std::uint16_t y = kArea.y; y < kArea.bottom(); ++y) buffer.set_line(kArea.x, y, row_line(y, shift), kWidth);
  if (change == Change::kOneCell && frame == 1) buffer.at(kWidth / 2, kHeight / 2).symbol.assign(1, '#');
}

Buffer filled(Change change, int frame) {
  Buffer buffer(kArea);
  fill(buffer, change, frame);
  return buffer;
}

void BM_DiffBuffers(benchmark::State& state, Change change) {
  const Buffer shown = filled(change, 0);
  const Buffer next = filled(change, 1);
  std::size_t changes = 0;
  for (auto _ : state) {
    auto diff = diff_buffers(shown, next);
    changes = diff.size();
    benchmark::DoNotOptimize(diff.data());
  }
  state.counters["changes"] = static_cast<double>(changes);
  state.counters["cells/s"] = benchmark::Counter(static_cast<double>(kArea.area()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK_CAPTURE(BM_DiffBuffers, NoCellChanged, Change::kNone)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DiffBuffers, OneCellChanged, Change::kOneCell)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DiffBuffers, EveryCellChanged, Change::kEveryCell)->Unit(benchmark::kMicrosecond);

// The changes computed once; only the writing into a reused output string is timed.
void BM_WriteChanges(benchmark::State& state, Change change) {
  const Buffer shown = filled(change, 0);
  const Buffer next = filled(change, 1);
  const auto diff = diff_buffers(shown, next);
  std::string out;
  for (auto _ : state) {
    out.clear();
    escapes::CellWriter writer(out);
    for (const auto& cell : diff) writer.write(cell.position, *cell.cell);
    writer.finish();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["changes"] = static_cast<double>(diff.size());
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK_CAPTURE(BM_WriteChanges, OneCellChanged, Change::kOneCell)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_WriteChanges, EveryCellChanged, Change::kEveryCell)->Unit(benchmark::kMicrosecond);

// A whole frame as the event loop draws it: the render step fills the next buffer (the terminal
// resets it after each frame, so every frame fills all of it), then the diff and the write. The
// screen has 50 rows so that the viewport may take 25; the frames alternate between two contents.
void BM_DrawFrame(benchmark::State& state, Change change) {
  auto owned = std::make_unique<RecordingBackend>();
  RecordingBackend& backend = *owned;
  backend.size = ScreenSize{kWidth, 2 * kHeight};
  backend.cursor = Position{0, 0};
  auto terminal = InlineTerminal::create(std::move(owned));
  if (!terminal || !terminal->set_viewport_height(kHeight) || terminal->viewport_area() != kArea) {
    state.SkipWithError("the viewport is not 250x25 at the top of the screen");
    return;
  }
  int frame = 0;
  const auto render = [&](Frame& target) { fill(target.buffer, change, frame); };
  // Two frames so that the shown buffer already holds the other content.
  for (int warm = 0; warm < 2; ++warm, frame = 1 - frame) (void)terminal->draw_frame(render);
  backend.writes.clear();
  std::size_t bytes = 0;
  for (auto _ : state) {
    if (!terminal->draw_frame(render)) {
      state.SkipWithError("draw_frame failed");
      return;
    }
    frame = 1 - frame;
    bytes = 0;  // a frame with nothing to write sends nothing
    for (const auto& write : backend.writes) bytes += write.size();
    backend.writes.clear();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK_CAPTURE(BM_DrawFrame, NoCellChanged, Change::kNone)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DrawFrame, OneCellChanged, Change::kOneCell)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DrawFrame, EveryCellChanged, Change::kEveryCell)->Unit(benchmark::kMicrosecond);

// The render step of BM_DrawFrame alone, to tell its share from the terminal's.
void BM_FillViewport(benchmark::State& state) {
  Buffer buffer(kArea);
  int frame = 0;
  for (auto _ : state) {
    fill(buffer, Change::kEveryCell, frame);
    frame = 1 - frame;
    benchmark::DoNotOptimize(buffer.cells().data());
  }
}
BENCHMARK(BM_FillViewport)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zarn::platform::terminal

BENCHMARK_MAIN();
