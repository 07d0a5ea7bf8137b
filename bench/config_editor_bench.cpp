// The settings editor on a large project file: one add_agent (load, edit, render, atomic save)
// and the same without the save, on a file of about 5,000 lines.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/writer.hpp"
#include "platform/fs/atomic_write.hpp"

namespace {

namespace fs = std::filesystem;
using zarn::config::AgentEntry;

// 450 commented agents with sampling tables, a settings table and a few providers: 5,000 lines.
std::string large_settings() {
  std::string text = "# A large project\n[settings]\napproval_mode = \"suggest\"\nreply_order = [";
  constexpr int kAgents = 450;
  for (int i = 0; i < kAgents; ++i) text += (i ? ", \"agent-" : "\"agent-") + std::to_string(i) + "\"";
  text += "]\n\n[providers.openai]\ntype = \"openai\"\napi_key_env = 'OPENAI_API_KEY'\n";
  for (int i = 0; i < kAgents; ++i) {
    const std::string n = std::to_string(i);
    text += "\n# agent " + n + "\n[[agents]]\nname = \"agent-" + n + "\"\ndisplay_name = 'Agent " + n +
            "'\nprovider = \"openai\"\nmodel = \"gpt-5\"\ncolor = \"green\"\n\n[agents.sampling]\n"
            "temperature = 0.5\n";
  }
  while (std::count(text.begin(), text.end(), '\n') < 5000) text += "# padding\n";
  return text;
}

AgentEntry entry() {
  AgentEntry e;
  e.name = "newcomer";
  e.display_name = "Newcomer";
  e.provider = "openai";
  e.model = "gpt-5";
  e.color = "blue";
  return e;
}

struct Scratch {
  fs::path dir = fs::temp_directory_path() / ("zarn-editor-bench-" + std::to_string(::getpid()));
  fs::path file = dir / ".zarn/settings.toml";
  std::string original = large_settings();
  Scratch() { reset(); }
  ~Scratch() { fs::remove_all(dir); }
  void reset() const {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << original;
  }
};

void BM_AddAgentToLargeFile(benchmark::State& state) {
  const Scratch scratch;
  for (auto _ : state) {
    state.PauseTiming();
    scratch.reset();
    state.ResumeTiming();
    if (!zarn::config::add_agent(scratch.file, entry())) state.SkipWithError("add_agent failed");
  }
  state.counters["lines"] = static_cast<double>(std::count(scratch.original.begin(), scratch.original.end(), '\n'));
}
BENCHMARK(BM_AddAgentToLargeFile)->Unit(benchmark::kMillisecond);

// The same work in memory: load, build the table, render; no save.
void BM_AddAgentInMemory(benchmark::State& state) {
  const Scratch scratch;
  for (auto _ : state) {
    auto document = zarn::config::load_config_document(scratch.file);
    if (!document || !zarn::config::build_agent_table(*document, entry())) state.SkipWithError("edit failed");
    benchmark::DoNotOptimize(document->print());
  }
}
BENCHMARK(BM_AddAgentInMemory)->Unit(benchmark::kMillisecond);

// What the save alone costs: the atomic write of the same bytes (temporary file, fsync, rename,
// directory fsync).
void BM_AtomicSaveOnly(benchmark::State& state) {
  const Scratch scratch;
  for (auto _ : state) {
    if (!zarn::platform::fs::atomic_write(scratch.file, scratch.original)) state.SkipWithError("write failed");
  }
}
BENCHMARK(BM_AtomicSaveOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
