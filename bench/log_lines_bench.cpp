// Lines per second handed to the log writer, from one and from several threads.
//
// The day's file is a link to /dev/null so that the figures measure the hand-over and the
// writer, not the disk; "dropped" is the share of calls that found the queue full (a dropped
// call is a cheap refusal, so a large share makes the rate optimistic).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/log/daily_file.hpp"
#include "platform/log/line_format.hpp"
#include "platform/log/log.hpp"
#include "platform/log/logger.hpp"
#include "platform/log/logger_test_support.hpp"

namespace log = zarn::platform::log;

namespace {

const log::LogGuard* g_guard = nullptr;

class DropCounter {
 public:
  explicit DropCounter(const benchmark::State& state) : first_(state.thread_index() == 0) {
    if (first_) before_ = log::LogGuardProbe::dropped_lines(*g_guard);
  }
  void report(benchmark::State& state) const {
    if (!first_) return;
    const double calls = static_cast<double>(state.iterations()) * state.threads();
    state.counters["dropped"] = static_cast<double>(log::LogGuardProbe::dropped_lines(*g_guard) - before_) / calls;
  }

 private:
  bool first_;
  std::uint64_t before_ = 0;
};

void BM_InfoLineWithThreeFields(benchmark::State& state) {
  const DropCounter drops(state);
  const std::string path = "/home/user/project/src/main.cpp";
  std::int64_t i = 0;
  for (auto _ : state) {
    log::info("zarn_core::agent::agent_loop", "tool call finished",
              {{"tool", "read_file"}, {"path", path}, {"elapsed_ms", ++i}});
  }
  state.SetItemsProcessed(state.iterations());
  drops.report(state);
}
BENCHMARK(BM_InfoLineWithThreeFields)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();

void BM_InfoLineWithTwoFields(benchmark::State& state) {
  const DropCounter drops(state);
  std::uint64_t i = 0;
  for (auto _ : state) log::info("zarn", "runtime created", {{"worker_threads", ++i}, {"ok", true}});
  state.SetItemsProcessed(state.iterations());
  drops.report(state);
}
BENCHMARK(BM_InfoLineWithTwoFields)->Threads(1)->Threads(4)->UseRealTime();

// The caller's share of the work: building the line.
void BM_FormatLineOnly(benchmark::State& state) {
  const std::string path = "/home/user/project/src/main.cpp";
  std::int64_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(log::format_body(log::Level::Info, "zarn_core::agent::agent_loop", "tool call finished",
                                              {{"tool", "read_file"}, {"path", path}, {"elapsed_ms", ++i}}));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatLineOnly);

// A debug line without --verbose: what a filtered-out call costs.
void BM_DisabledDebugLine(benchmark::State& state) {
  for (auto _ : state) log::debug("zarn", "skipped", {{"n", 1}, {"s", "text"}});
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DisabledDebugLine);

}  // namespace

int main(int argc, char** argv) {
  namespace stdfs = std::filesystem;
  std::string dir = (stdfs::temp_directory_path() / "zarn-log-bench-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) return 1;
  const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  std::error_code ec;
  stdfs::create_symlink("/dev/null", stdfs::path(dir) / log::daily_file_name("zarn.log", today), ec);
  {
    auto guard = log::install({.directory = dir});
    if (!guard) {
      std::fprintf(stderr, "%s\n", guard.error().message().c_str());
      return 1;
    }
    g_guard = &*guard;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_guard = nullptr;
  }
  stdfs::remove_all(dir, ec);
  return 0;
}
