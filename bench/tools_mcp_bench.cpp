// MCP client over stdio: the client's own share of a call, measured against a scripted Python
// server (tests/support/mcp_scripted_server.py) and against the same exchange done by hand on the
// child's pipes, so the difference is what the JSON-RPC session, the reader thread and the
// result checks cost.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/process/child.hpp"
#include "tools/mcp/client.hpp"

namespace {

namespace mcp = zarn::tools::mcp;
using Clock = std::chrono::steady_clock;

// ZARN_MCP_BENCH_SERVER, else the tree the build directory sits in (<root>/<build>/bench/).
std::string server_script() {
  if (const char* path = std::getenv("ZARN_MCP_BENCH_SERVER")) return path;
  auto root = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path();
  return (root / "tests/support/mcp_scripted_server.py").string();
}

double median_us(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples.empty() ? 0 : samples[samples.size() / 2];
}

mcp::McpClientHandle connect() {
  auto client = mcp::connect_stdio("python3", {server_script(), "normal"}, {});
  return client ? *client : nullptr;
}

void BM_StdioSequentialCalls(benchmark::State& state) {
  auto client = connect();
  if (!client) return state.SkipWithError("no server");
  std::vector<double> samples;
  for (auto _ : state) {
    auto start = Clock::now();
    auto result = client->call_tool("params", nlohmann::json{{"message", "hi"}});
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!result) return state.SkipWithError(result.error().message().c_str());
  }
  state.counters["p50_us"] = median_us(samples);
}
BENCHMARK(BM_StdioSequentialCalls)->Iterations(1000)->UseRealTime();

// The same request and answer, written and read directly on the child's pipes.
void BM_StdioRawPipeBaseline(benchmark::State& state) {
  namespace process = zarn::platform::process;
  process::Command command{.program = "python3", .args = {server_script(), "normal"},
                           .stdin_mode = process::StdinMode::pipe};
  auto child = process::Child::spawn(command);
  if (!child) return state.SkipWithError("no server");
  std::int64_t id = 1;
  auto exchange = [&](const std::string& line) {
    (void)child->write_stdin(line + "\n");
    for (;;) {
      auto read = child->read_line(Clock::now() + std::chrono::seconds(10));
      if (read.status != process::ReadStatus::line) return false;
      if (read.line.text.find(fmt::format("\"id\": {}", id)) != std::string::npos) return true;
    }
  };
  exchange(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"b","version":"0"}}})");
  std::vector<double> samples;
  for (auto _ : state) {
    ++id;
    auto start = Clock::now();
    bool ok = exchange(fmt::format(
        R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"params","arguments":{{"message":"hi"}}}}}})", id));
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!ok) return state.SkipWithError("no answer");
  }
  state.counters["p50_us"] = median_us(samples);
}
BENCHMARK(BM_StdioRawPipeBaseline)->Iterations(1000)->UseRealTime();

// 100 calls in flight at once on one handle, each from its own thread.
void BM_StdioPipelined100(benchmark::State& state) {
  auto client = connect();
  if (!client) return state.SkipWithError("no server");
  for (auto _ : state) {
    std::vector<std::jthread> callers;
    callers.reserve(100);
    for (int i = 0; i < 100; ++i)
      callers.emplace_back([&client, i] { (void)client->call_tool("params", nlohmann::json{{"i", i}}); });
  }
}
BENCHMARK(BM_StdioPipelined100)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
