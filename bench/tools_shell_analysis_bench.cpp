// The shell analyser on the sizes a model can send: 200 KB of `&&`-joined simple commands, and
// one 200 KB word (a long argument or here-string pasted inline).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "tools/shell_analysis.hpp"

namespace zarn::tools {
namespace {

// Times shell analysis on two inputs of nearly equal size but opposite shape, many short commands
// against one huge word, so a cost that grows with the number of commands shows up apart from one
// that grows with length. The splitter runs on the same joined input, to be set beside the full
// analysis. Commands are built before the timed loop.
constexpr std::size_t kCommandBytes = 200 * 1024;

// The closing "true" gives the last && its right-hand side. For 204,800 bytes this makes 11,364
// echo commands and a text of 204,810 bytes.
std::string joined_commands(std::size_t bytes) {
  std::string command;
  for (std::size_t i = 0; command.size() < bytes; ++i) command += "echo item_" + std::to_string(i) + " && ";
  command += "true";
  return command;
}

std::string one_word(std::size_t bytes) { return "echo " + std::string(bytes, 'x'); }

void BM_AnalyseJoinedCommands(benchmark::State& state) {
  const std::string command = joined_commands(kCommandBytes);
  for (auto _ : state) benchmark::DoNotOptimize(analyze_shell_command(command));
  // Uses the real length, since both builders go slightly past kCommandBytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * command.size()));
}
BENCHMARK(BM_AnalyseJoinedCommands)->Unit(benchmark::kMillisecond);

void BM_AnalyseOneLongWord(benchmark::State& state) {
  const std::string command = one_word(kCommandBytes);
  for (auto _ : state) benchmark::DoNotOptimize(analyze_shell_command(command));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * command.size()));
}
BENCHMARK(BM_AnalyseOneLongWord)->Unit(benchmark::kMillisecond);

void BM_SplitJoinedCommands(benchmark::State& state) {
  const std::string command = joined_commands(kCommandBytes);
  for (auto _ : state) benchmark::DoNotOptimize(split_shell_segments(command));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * command.size()));
}
BENCHMARK(BM_SplitJoinedCommands)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zarn::tools

BENCHMARK_MAIN();
