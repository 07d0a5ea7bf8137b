// The streamed Markdown of one long answer: 1,000 lines, 30% of them code in five fenced
// blocks, fed in 20-byte deltas with a commit after every delta that brought a line feed, as the
// session does. Reports the 99th percentile and the largest time of one commit and the time of
// the whole stream (targets: p99 at most 2 ms, the whole stream at most 1 s).
// BM_StreamLines streams answers of 750 to 6,000 lines of the same make-up in 12-byte deltas and
// reports the time per line, which stays flat when a commit costs only the blocks still open.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "tui/render/markdown.hpp"
#include "tui/render/markdown_writer_test_support.hpp"
#include "tui/render/markdown_stream.hpp"

namespace zarn::tui::render {
namespace {

constexpr std::size_t kLines = 1000;
constexpr std::size_t kBlocks = 5;
constexpr std::size_t kCodeLinesPerBlock = 58;  // plus two fence lines each: 300 lines of code
constexpr std::size_t kDelta = 20;

std::string answer(std::size_t lines = kLines, std::size_t blocks = kBlocks) {
  const std::size_t prose = lines - blocks * (kCodeLinesPerBlock + 2);
  const std::size_t prose_per_part = prose / (blocks + 1);
  std::string text;
  std::size_t line = 0;
  const auto prose_part = [&](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i, ++line) {
      switch (line % 10) {
        case 0: text += "## Section " + std::to_string(line) + "\n"; break;
        case 1: text += "\n"; break;
        case 2:
        case 3: text += "The agent explains **what changed** in `module_" + std::to_string(line) + "` and why it matters.\n"; break;
        case 4: text += "\n"; break;
        case 5: text += "- a point with *emphasis* and a [link](https://example.com/" + std::to_string(line) + ")\n"; break;
        case 6: text += "- another point, ~~struck~~ and plain\n"; break;
        case 7: text += "\n"; break;
        case 8: text += "> a quoted remark on line " + std::to_string(line) + "\n"; break;
        default: text += "\n"; break;
      }
    }
  };
  for (std::size_t block = 0; block < blocks; ++block) {
    prose_part(prose_per_part);
    text += "\n```cpp\n";
    for (std::size_t i = 0; i < kCodeLinesPerBlock; ++i) {
      text += "    auto value_" + std::to_string(i) + " = compute(input[" + std::to_string(i) + "], options);\n";
    }
    text += "```\n\n";
    line += kCodeLinesPerBlock + 2;
  }
  prose_part(lines - line);
  return text;
}

// A stand-in for syntax highlighting: one span per word, so that its cost grows with the code.
std::optional<std::vector<StyledLine>> word_highlighter(std::optional<std::string_view> language, std::string_view code) {
  if (!language) return std::nullopt;
  std::vector<StyledLine> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = code.find('\n', start);
    const std::string_view text = code.substr(start, end - start);
    StyledLine& line = lines.emplace_back();
    std::size_t word = 0;
    while (word < text.size()) {
      const std::size_t stop = std::min(text.find(' ', word + 1), text.size());
      line.push(std::string(text.substr(word, stop - word)), TextStyle{}.with_fg(TermColor::rgb(0xc0, 0xc5, 0xce)));
      word = stop;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

void stream_answer(benchmark::State& state, const CodeHighlighter& highlight) {
  using Clock = std::chrono::steady_clock;
  const std::string text = answer();
  std::vector<double> commits_us;
  double total_ms = 0;
  std::size_t lines_out = 0;
  for (auto _ : state) {
    commits_us.clear();
    const auto begin = Clock::now();
    MarkdownStream stream(highlight);
    for (std::size_t at = 0; at < text.size(); at += kDelta) {
      stream.push_delta(std::string_view(text).substr(at, kDelta));
      if (!stream.commit_due()) continue;
      const auto start = Clock::now();
      const std::vector<StyledLine> lines = stream.commit_complete_lines();
      commits_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      lines_out += lines.size();
      benchmark::DoNotOptimize(lines.data());
    }
    const std::vector<StyledLine> rest = stream.finalize();
    lines_out += rest.size();
    total_ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
  }
  std::sort(commits_us.begin(), commits_us.end());
  const std::size_t p99 = commits_us.empty() ? 0 : (commits_us.size() * 99 + 99) / 100 - 1;
  state.counters["commits"] = static_cast<double>(commits_us.size());
  state.counters["p99_commit_us"] = commits_us.empty() ? 0 : commits_us[std::min(p99, commits_us.size() - 1)];
  state.counters["max_commit_us"] = commits_us.empty() ? 0 : commits_us.back();
  state.counters["stream_ms"] = total_ms;
  state.counters["answer_bytes"] = static_cast<double>(text.size());
  benchmark::DoNotOptimize(lines_out);
}

void BM_StreamAnswerPlain(benchmark::State& state) { stream_answer(state, default_code_highlighter); }
void BM_StreamAnswerHighlighted(benchmark::State& state) { stream_answer(state, each_block(word_highlighter)); }

void BM_RenderWholeAnswer(benchmark::State& state) {
  const std::string text = answer();
  for (auto _ : state) benchmark::DoNotOptimize(markdown_to_lines(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// One fenced block per 250 lines, so that every size has the same share of code.
void BM_StreamLines(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  constexpr std::size_t kSmallDelta = 12;
  const auto lines = static_cast<std::size_t>(state.range(0));
  const std::string text = answer(lines, lines / 250);
  double total_s = 0;
  for (auto _ : state) {
    const auto begin = Clock::now();
    MarkdownStream stream(default_code_highlighter);
    std::size_t lines_out = 0;
    for (std::size_t at = 0; at < text.size(); at += kSmallDelta) {
      stream.push_delta(std::string_view(text).substr(at, kSmallDelta));
      if (stream.commit_due()) lines_out += stream.commit_complete_lines().size();
    }
    lines_out += stream.finalize().size();
    benchmark::DoNotOptimize(lines_out);
    total_s += std::chrono::duration<double>(Clock::now() - begin).count();
  }
  state.counters["us_per_line"] = total_s * 1e6 / static_cast<double>(state.iterations() * lines);
  state.counters["answer_bytes"] = static_cast<double>(text.size());
}

// One paragraph of range(0) KiB on a single line: one rendered line, its markup read below
// kPlainLineBytes and shown as written from there on.
void BM_RenderOneLongParagraph(benchmark::State& state) {
  const std::string sentence = "The agent goes on about what it found in `module_7`, **why** it matters and what is next. ";
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) << 10;
  std::string text;
  while (text.size() < bytes) text += sentence;
  for (auto _ : state) benchmark::DoNotOptimize(markdown_to_lines(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_StreamAnswerPlain)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StreamAnswerHighlighted)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RenderWholeAnswer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderOneLongParagraph)->Arg(256)->Arg(1023)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamLines)->Arg(750)->Arg(1500)->Arg(3000)->Arg(6000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zarn::tui::render

BENCHMARK_MAIN();
