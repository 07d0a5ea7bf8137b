// render_file_change of a 10,000-line write_file, as the transcript shows it (target: 100 ms).
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "tui/render/file_change.hpp"

namespace {

std::string write_file_arguments(const char* path, int lines) {
  std::string content;
  for (int i = 1; i <= lines; ++i) {
    content += "    let value_" + std::to_string(i) + " = compute(" + std::to_string(i * 7) + ", \"text\");\n";
  }
  return nlohmann::json{{"file_path", path}, {"content", content}}.dump();
}

void run(benchmark::State& state, const char* path) {
  const std::string arguments = write_file_arguments(path, 10'000);
  std::size_t rows = 0;
  for (auto _ : state) {
    auto lines = zarn::tui::render::render_file_change("write_file", arguments, 80);
    rows = lines.size();
    benchmark::DoNotOptimize(lines);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

// No extension: the diff and the rows alone.
void BM_RenderFileChangePlain(benchmark::State& state) { run(state, "src/generated"); }
// A known extension: hunks go to the highlighter when its plugin is present.
void BM_RenderFileChangeRust(benchmark::State& state) { run(state, "src/generated.rs"); }

BENCHMARK(BM_RenderFileChangePlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderFileChangeRust)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
