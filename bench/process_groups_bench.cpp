// What a command's end costs in looking for what it left in its process group: one look through
// /proc for a group with no member, and a short shell command run to its end, whose exit makes
// that look before the leader is reaped. Real time per iteration is the figure to watch; it grows
// with the number of processes on the machine.
#include <benchmark/benchmark.h>

#include "platform/process/group_scan.hpp"
#include "platform/process/run.hpp"

namespace {

namespace process = zarn::platform::process;

void BM_LookForMembersOfAnEmptyGroup(benchmark::State& state) {
  // Far above any real pid: no process is in this group.
  const std::vector<pid_t> groups{1 << 30};
  for (auto _ : state) benchmark::DoNotOptimize(process::groups_still_running(groups));
}
BENCHMARK(BM_LookForMembersOfAnEmptyGroup)->UseRealTime();

void BM_RunAShortCommand(benchmark::State& state) {
  const auto command = process::shell_command("/bin/sh", "exit 0");
  for (auto _ : state) benchmark::DoNotOptimize(process::run(command, {}));
}
BENCHMARK(BM_RunAShortCommand)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
