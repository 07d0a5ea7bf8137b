// A key typed into a long input: the edit, the re-wrap at 100 columns and the row count the
// viewport height needs, as the main loop does them between two frames. Keys alternate between
// a letter and Backspace, so the text keeps its size. The input is prose either in paragraphs
// or as one line; the cursor sits in the middle or at the end. A whole wrap of the same text is
// measured beside it for comparison, and the same key through the session's whole key
// dispatch, popup refresh and viewport height.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/terminal/keys.hpp"
#include "tui/app/completion.hpp"
#include "tui/app/draw_test_support.hpp"
#include "tui/app/keys.hpp"
#include "tui/app/app_start.hpp"
#include "tui/app/widgets/text_area.hpp"
#include "tui/render/viewport.hpp"
#include "tui/render/viewport_test_support.hpp"

namespace zarn::tui::app {
namespace {

using platform::terminal::char_event;
using platform::terminal::Key;
using platform::terminal::key_event;

constexpr std::uint16_t kWidth = 100;

constexpr std::string_view kProse =
    "The agents take turns: Alice reads the patch, Bob checks the tests, and Carol writes a "
    "short note on what changed in the terminal code since the morning; nobody waits long. ";

enum class Shape { paragraphs, one_line };
enum class Cursor { middle, end };

std::string prose(std::size_t size, Shape shape) {
  std::string text;
  text.reserve(size);
  for (std::size_t i = 0; text.size() < size; ++i) {
    text += kProse;
    if (shape == Shape::paragraphs && i % 5 == 4) text.back() = '\n';
  }
  text.resize(size);
  return text;
}

void BM_KeyIntoLongInput(benchmark::State& state, Shape shape, Cursor cursor) {
  TextArea editor;
  editor.set_text(prose(static_cast<std::size_t>(state.range(0)), shape));
  if (cursor == Cursor::middle) editor.set_cursor(editor.text().size() / 2);
  (void)editor.layout_wrapped_lines(kWidth);
  const auto letter = char_event('x');
  const auto backspace = key_event(Key::Backspace);
  bool typed = false;
  for (auto _ : state) {
    handle_textarea_key(editor, typed ? backspace : letter);
    typed = !typed;
    const auto rows = editor.layout_wrapped_lines(kWidth);
    benchmark::DoNotOptimize(rows.size());
    benchmark::DoNotOptimize(row_of(rows, editor.cursor()));
  }
  state.SetLabel("per key");
}

void BM_KeyThroughSession(benchmark::State& state) {
  App app;
  open_meeting(app, {.session_id = "0123abcd"});
  app.input.paste_burst = PasteBurst(false);  // keys this fast would be taken for a paste
  app.input.textarea.set_text(prose(static_cast<std::size_t>(state.range(0)), Shape::paragraphs));
  app.input.textarea.set_cursor(app.input.textarea.text().size() / 2);
  (void)viewport_height(app, kWidth);
  const auto letter = char_event('x');
  const auto backspace = key_event(Key::Backspace);
  bool typed = false;
  for (auto _ : state) {
    handle_key(app, typed ? backspace : letter);
    typed = !typed;
    refresh_popup(app);
    benchmark::DoNotOptimize(viewport_height(app, kWidth));
  }
  state.SetLabel("per key");
}

void BM_WholeWrap(benchmark::State& state, Shape shape) {
  const std::string text = prose(static_cast<std::size_t>(state.range(0)), shape);
  for (auto _ : state) benchmark::DoNotOptimize(render::wrap_input(text, kWidth).size());
}

BENCHMARK_CAPTURE(BM_KeyIntoLongInput, paragraphs_middle, Shape::paragraphs, Cursor::middle)
    ->Arg(100'000)
    ->Arg(400'000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_KeyIntoLongInput, one_line_middle, Shape::one_line, Cursor::middle)
    ->Arg(100'000)
    ->Arg(400'000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_KeyIntoLongInput, one_line_end, Shape::one_line, Cursor::end)
    ->Arg(100'000)
    ->Arg(400'000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyThroughSession)->Arg(100'000)->Arg(400'000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_WholeWrap, paragraphs, Shape::paragraphs)
    ->Arg(100'000)
    ->Arg(400'000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zarn::tui::app

BENCHMARK_MAIN();
