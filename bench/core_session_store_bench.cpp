// The session store at the sizes of long meetings (files of about 6 MB, 2,000 messages):
//   - listing 1 and 20 such files from their outlines, against loading each whole as listing
//     once did (BM_ListByFullLoad);
//   - a save of one more message as the meeting makes it (the record built, handed to the
//     saver's thread) against writing the whole file on the caller's thread (BM_SaveWholeFile).
//   build/bench/core_session_store_bench
//   build/bench/core_session_store_bench --write-sessions DIR N   (N such files into DIR, for the
//                                          start-up script bench/tui_resume_startup_bench.sh)

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/persistence/session_reader.hpp"
#include "core/persistence/session_saver.hpp"
#include "core/persistence/store.hpp"
#include "core/persistence/store_test_support.hpp"
#include "session_fixture.hpp"

namespace {

using namespace zarn::core::persistence;
namespace fs = std::filesystem;

constexpr std::size_t kMessages = 2000;

const std::vector<zarn::llm::ChatMessage>& history() {
  static const auto messages = bench::meeting(kMessages);
  return messages;
}

SessionFile session(std::string_view id, std::span<const zarn::llm::ChatMessage> conversation) {
  return build_session_file({"alice", "bob"}, id, "/work/project", conversation, std::chrono::system_clock::now(), {});
}

// The folders of sessions, removed when the process ends.
struct Scratch {
  fs::path root = fs::temp_directory_path() / ("zarn-store-bench-" + std::to_string(::getpid()));
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

void write_sessions(const fs::path& dir, std::size_t count) {
  fs::create_directories(dir);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string id = std::to_string(10000000 + i);
    if (!store_session_file(dir, id, session(id, history()))) std::abort();
  }
}

// A folder of `count` sessions, made once per count and kept for the process.
fs::path sessions_of(std::size_t count) {
  static const Scratch scratch;
  const fs::path dir = scratch.root / std::to_string(count);
  if (!fs::exists(dir)) write_sessions(dir, count);
  return dir;
}

void BM_ListSessions(benchmark::State& state) {
  const fs::path dir = sessions_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto rows = list_sessions(dir);
    if (!rows || rows->size() != static_cast<std::size_t>(state.range(0))) std::abort();
    benchmark::DoNotOptimize(rows->data());
  }
}
BENCHMARK(BM_ListSessions)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);

void BM_ListByFullLoad(benchmark::State& state) {
  const fs::path dir = sessions_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::vector<SessionSummary> rows;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (auto file = load_session_file(entry.path())) rows.push_back(session_summary(*file));
    }
    if (rows.size() != static_cast<std::size_t>(state.range(0))) std::abort();
    benchmark::DoNotOptimize(rows.data());
  }
}
BENCHMARK(BM_ListByFullLoad)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);

void BM_SaveWholeFile(benchmark::State& state) {
  const fs::path dir = sessions_of(1);
  for (auto _ : state) {
    if (!store_session_file(dir, "10000000", session("10000000", history()))) std::abort();
  }
}
BENCHMARK(BM_SaveWholeFile)->Unit(benchmark::kMillisecond);

// What the meeting's thread pays; the write itself is waited for outside the timing.
void BM_SaveOneMoreMessage(benchmark::State& state) {
  const fs::path dir = sessions_of(1);
  std::vector<zarn::llm::ChatMessage> conversation = history();
  SessionSaver saver;
  for (auto _ : state) {
    conversation.push_back(zarn::llm::assistant_message("one more answer", "alice"));
    saver.save(dir, "10000000", session("10000000", conversation));
    state.PauseTiming();
    if (!saver.wait_idle()) std::abort();
    conversation.pop_back();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SaveOneMoreMessage)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--write-sessions") {
    write_sessions(argv[2], std::stoul(argv[3]));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
