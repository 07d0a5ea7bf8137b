// What the update check adds to a start whose cache is fresh: reading and parsing the cache,
// with no request. Compare with the check switched off.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "cli/update_check.hpp"

namespace {

namespace fs = std::filesystem;

void BM_FreshCache(benchmark::State& state) {
  const fs::path home = fs::temp_directory_path() / ("zarn-update-bench-" + std::to_string(::getpid()));
  fs::create_directories(home / ".zarn");
  auto environment = zarn::cli::UpdateCheckEnvironment::from_process();
  environment.home = home;
  environment.registry_url = "http://127.0.0.1:9";  // never asked while the cache is fresh
  zarn::cli::write_version_cache(home / ".zarn/version_check.toml", environment.running_version,
                                 environment.running_version, environment.now);
  for (auto _ : state) benchmark::DoNotOptimize(zarn::cli::check_for_update(true, environment));
  fs::remove_all(home);
}
BENCHMARK(BM_FreshCache)->Unit(benchmark::kMicrosecond);

void BM_SwitchedOff(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(zarn::cli::check_for_update(false));
}
BENCHMARK(BM_SwitchedOff)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
