// Rule matching on hostile sizes: a long shell command against many deny rules, and a deep path
// against a glob with several `**` segments (a backtracking matcher is exponential there).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/agent/approval.hpp"
#include "core/agent/permission.hpp"

namespace zarn::core::agent {
namespace {

std::string long_command(std::size_t bytes) {
  std::string command;
  for (std::size_t i = 0; command.size() < bytes; ++i) command += "echo item_" + std::to_string(i) + " && ";
  command += "true";
  return command;
}

std::vector<config::PermissionRule> shell_deny_rules(std::size_t count) {
  std::vector<config::PermissionRule> rules;
  for (std::size_t i = 0; i < count; ++i) {
    rules.push_back({"shell", "tool" + std::to_string(i) + " * --force *", {}});
  }
  return rules;
}

// The whole chain in full-auto, so every deny rule is tried and nothing stops early.
void BM_LongCommandAgainstShellDenyRules(benchmark::State& state) {
  const std::string arguments = "{\"command\":\"" + long_command(200 * 1024) + "\"}";
  const config::PermissionRules rules{.allow = {}, .deny = shell_deny_rules(50), .ask = {}};
  const ApprovalContext context{rules, "/w/p", config::ApprovalMode::FullAuto, nullptr, nullptr};
  for (auto _ : state) {
    benchmark::DoNotOptimize(check_approval(read_call_facts("shell", arguments, context.workspace_root), context));
  }
}
BENCHMARK(BM_LongCommandAgainstShellDenyRules)->Unit(benchmark::kMillisecond);

// The rules alone, on a call read once; the first for simple commands, the second for a command
// the analyser refuses, which every rule tests whole.
void rules_against(benchmark::State& state, const std::string& command) {
  const std::string arguments = "{\"command\":\"" + command + "\"}";
  const CallFacts facts = read_call_facts("shell", arguments, "/w/p");
  const std::vector<config::PermissionRule> deny = shell_deny_rules(50);
  for (auto _ : state) {
    for (const auto& rule : deny) benchmark::DoNotOptimize(rule_matches(facts, rule, false));
  }
}
void BM_ShellDenyRulesOnSimpleCommands(benchmark::State& state) { rules_against(state, long_command(200 * 1024)); }
BENCHMARK(BM_ShellDenyRulesOnSimpleCommands)->Unit(benchmark::kMillisecond);
void BM_ShellDenyRulesOnWholeCommand(benchmark::State& state) { rules_against(state, long_command(200 * 1024) + " > x"); }
BENCHMARK(BM_ShellDenyRulesOnWholeCommand)->Unit(benchmark::kMillisecond);

void BM_DeepPathAgainstDoubleStars(benchmark::State& state) {
  std::string path;
  for (int i = 0; i < 1000; ++i) path += "a/b/";
  path += "d";  // 2,001 segments and no "c": every split of the path is a candidate
  for (auto _ : state) benchmark::DoNotOptimize(glob_path_matches("**/a/**/b/**/c", path));
}
BENCHMARK(BM_DeepPathAgainstDoubleStars)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zarn::core::agent

BENCHMARK_MAIN();
