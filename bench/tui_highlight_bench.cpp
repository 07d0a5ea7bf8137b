// Highlighting a fenced code block: the first one of the process, which opens the plugin (Qt and
// the syntax definitions included), and warm ones. The first-block figure is one iteration and
// means something only as the first benchmark of a fresh process, as registered below.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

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

}  // namespace

BENCHMARK_MAIN();
