// Highlighting a fenced code block: the first one of the process, which opens the plugin (Qt and
// the syntax definitions included), and warm ones. The first-block figure is one iteration and
// means something only as the first benchmark of a fresh process, as registered below.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tui/render/highlight.hpp"
#include "tui/render/highlight_abi.hpp"

namespace {

using zarn::tui::render::Highlighter;

// The plugin lies beside the zarn executable, one directory above this benchmark.
std::string plugin_path() {
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
  return (exe.parent_path().parent_path() / ZARN_HIGHLIGHT_PLUGIN_FILE).string();
}

const Highlighter& highlighter() {
  static const Highlighter instance(plugin_path());
  return instance;
}

// About 300 lines of Rust, a typical long answer's block.
std::string rust_block() {
  std::string code;
  for (int i = 0; i < 30; ++i) {
    code += "/// Sums the values of item " + std::to_string(i) + ".\n";
    code += "pub fn sum_" + std::to_string(i) + "(values: &[u64]) -> Option<u64> {\n";
    code += "    let mut total: u64 = 0; // running total\n";
    code += "    for value in values.iter() {\n";
    code += "        total = total.checked_add(*value)?;\n";
    code += "    }\n";
    code += "    println!(\"sum = {total:#x} ({} items)\", values.len());\n";
    code += "    if total > 0x1000 { return None; }\n";
    code += "    Some(total * 2 + 1)\n";
    code += "}\n";
  }
  code.pop_back();
  return code;
}

const std::string& block() {
  static const std::string code = rust_block();
  return code;
}

void BM_FirstHighlightedBlock(benchmark::State& state) {
  for (auto _ : state) {
    auto lines = highlighter().highlight_code_block(block(), "rust");
    if (!lines) {
      state.SkipWithError(("plugin not usable at " + plugin_path()).c_str());
      return;
    }
    benchmark::DoNotOptimize(lines);
  }
}
// Only the first iteration of a process loads the plugin.
BENCHMARK(BM_FirstHighlightedBlock)
    ->Iterations(1)
    ->Repetitions(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_WarmBlock(benchmark::State& state) {
  if (!highlighter().highlight_code_block(block(), "rust")) {
    state.SkipWithError(("plugin not usable at " + plugin_path()).c_str());
    return;
  }
  for (auto _ : state) {
    auto lines = highlighter().highlight_code_block(block(), "rust");
    benchmark::DoNotOptimize(lines);
  }
  state.SetItemsProcessed(state.iterations() * 300);
}
BENCHMARK(BM_WarmBlock)->Unit(benchmark::kMillisecond);

void BM_WarmDiffHunk(benchmark::State& state) {
  const std::string hunk = block() + "\n";
  if (!highlighter().highlight_diff_text(hunk, "rs")) {
    state.SkipWithError(("plugin not usable at " + plugin_path()).c_str());
    return;
  }
  for (auto _ : state) {
    auto lines = highlighter().highlight_diff_text(hunk, "rs");
    benchmark::DoNotOptimize(lines);
  }
}
BENCHMARK(BM_WarmDiffHunk)->Unit(benchmark::kMillisecond);


// The code blocks of one rendering step of a long answer of ordinary Markdown: a few dozen
// short C++ functions, each a block of its own, asked for together (shared among threads) and
// one by one.
std::vector<std::string> step_blocks(std::size_t count) {
  std::vector<std::string> blocks;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    blocks.push_back("std::size_t read_window_" + n + "(Reader& reader, std::span<char> window) {\n" +
                     "  const auto got = reader.read(window.first(" + n + " * 1024));\n" +
                     "  if (!got) return 0;  // the caller retries\n  return *got;\n}");
  }
  return blocks;
}

void BM_StepBlocks(benchmark::State& state) {
  const std::vector<std::string> codes = step_blocks(static_cast<std::size_t>(state.range(0)));
  std::vector<zarn::tui::render::CodeBlockText> blocks;
  for (const std::string& code : codes) blocks.push_back({"cpp", code});
  const bool together = state.range(1) != 0;
  for (auto _ : state) {
    if (together) {
      benchmark::DoNotOptimize(highlighter().highlight_code_blocks(blocks));
    } else {
      for (const auto& block : blocks) benchmark::DoNotOptimize(highlighter().highlight_code_block(block.code, block.language));
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StepBlocks)->ArgsProduct({{45, 720}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
