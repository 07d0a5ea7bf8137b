// A large bracketed paste on its way into the input box and back out at submission (target:
// 1 MiB to a placeholder under 50 ms). Arguments are the paste's size in bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>

#include "tui/app/draw_test_support.hpp"
#include "tui/app/widgets/paste.hpp"
#include "tui/app/app_start.hpp"

namespace {

using namespace zarn::tui::app;

// Log-like lines with some non-ASCII text, line ends as terminals send them in a paste.
std::string pasted_text(std::size_t bytes) {
  const std::string line = "2026-12-16 01:54:01 INFO  request done in 12 ms — naïve résumé café ok\r";
  std::string text;
  text.reserve(bytes + line.size());
  while (text.size() < bytes) text += line;
  text.resize(bytes - bytes % line.size());
  return text;
}

// The bracketed paste as the session takes it: into the editor as a placeholder element, the
// text kept, and the viewport's height for the next frame.
void BM_BracketedPasteIntoSession(benchmark::State& state) {
  const std::string pasted = pasted_text(static_cast<std::size_t>(state.range(0)));
  App app;
  open_meeting(app, {.session_id = "0123abcd"});
  for (auto _ : state) {
    app.input.reset();
    app.input.insert_paste(pasted);
    benchmark::DoNotOptimize(viewport_height(app, 100));
  }
}

void BM_PasteToPlaceholder(benchmark::State& state) {
  const std::string pasted = pasted_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::uint64_t paste_counter = 0;
    std::map<std::uint64_t, std::string> pasted_texts;
    PreparedPaste prepared = prepare_paste(pasted, paste_counter);
    pasted_texts[1] = std::move(prepared.text);
    benchmark::DoNotOptimize(prepared.placeholder);
    benchmark::DoNotOptimize(pasted_texts);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_ExpandAtSubmission(benchmark::State& state) {
  std::uint64_t paste_counter = 0;
  PreparedPaste prepared = prepare_paste(pasted_text(static_cast<std::size_t>(state.range(0))), paste_counter);
  const std::string text = "Look: " + *prepared.placeholder + " ok";
  const zarn::tui::render::TextElement elements[] = {{.id = 1, .start = 6, .end = 6 + prepared.placeholder->size()}};
  const std::map<std::uint64_t, std::string> pasted_texts{{1, std::move(prepared.text)}};
  for (auto _ : state) {
    std::string message = expand_paste_placeholders(text, elements, pasted_texts);
    benchmark::DoNotOptimize(message);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_BracketedPasteIntoSession)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PasteToPlaceholder)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpandAtSubmission)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
