/*
 * Runs a real Node server behind the MCP client and checks the path from configuration to tool
 * answer. Each test builds entries, starts a manager from them and, after registering the tools in
 * a built-in tool set, calls echo through the same Tool interface the agent uses. The two
 * single-transport tests share check_server and differ only in how they end the server. Tests skip
 * themselves when the server package is absent.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/temp_dir.hpp"
#include "tools/builtin/builtin_tool_set.hpp"
#include "tools/mcp/manager.hpp"
#include "tools/mcp/mcp_peers_test_support.hpp"

// The reference server from npm, over both transports: what a model sees and gets.
namespace zarn::tools::mcp {
namespace {

using testing::EverythingHttp;
using testing::have_everything;

config::McpServerConfig stdio_entry() {
  config::McpServerConfig entry;
  entry.name = "ev";
  entry.command = "node";
  entry.args = {testing::everything_script(), "stdio"};
  return entry;
}

config::McpServerConfig http_entry(const EverythingHttp& server) {
  config::McpServerConfig entry;
  entry.name = "ev";
  entry.url = server.url();
  return entry;
}

// Runs the operation at once on the calling thread, with a stop token that can never fire.
// Failures come back as text with "failed: " in front, so callers compare a single string for both
// outcomes.
std::string echo(const Tool& tool, const std::string& message) {
  auto result = tool.call(nlohmann::json{{"message", message}}, ToolCallContext{})(std::stop_token{});
  if (!result) return "failed: " + result.error().detail;
  return result->content;
}

// What both roads must show; `kill` ends the server.
template <class Kill>
void check_server(McpManager& manager, Kill kill) {
  // messages[0] is evaluated only when the assertion fails, so an empty list is never indexed.
  ASSERT_TRUE(manager.messages.empty()) << manager.messages[0];
  ASSERT_EQ(manager.servers.size(), 1u);
  EXPECT_EQ(manager.servers[0].tools.size(), 13u);

  test::TempDir workspace;
  auto set = builtin::build_builtin_tool_set(workspace.path(), true, {});
  const std::size_t builtins = set->definitions.size();
  register_mcp_tools(manager.servers, *set);
  ASSERT_EQ(set->definitions.size(), builtins + 13);
  // Relies on registration appending: the indexes from builtins onward are the server's tools.
  for (std::size_t i = builtins; i < set->definitions.size(); ++i)
    EXPECT_TRUE(set->definitions[i].name.starts_with("mcp__ev_")) << set->definitions[i].name;
  const Tool* tool = find_tool(*set, "mcp__ev_echo");
  ASSERT_NE(tool, nullptr);
  const auto& definition = *std::find_if(set->definitions.begin(), set->definitions.end(),
                                         [](const auto& d) { return d.name == "mcp__ev_echo"; });
  EXPECT_TRUE(definition.description.starts_with("[mcp:ev/echo] ")) << definition.description;
  // The entries set no trust level, so this pins the default to something other than Auto.
  EXPECT_TRUE(tool->needs_approval());
  EXPECT_EQ(echo(*tool, "hi"), "Echo: hi");

  // Sized before the threads start, so each caller writes its own element and nothing reallocates.
  // Answer i must carry message i, which shows that concurrent calls on one client are not mixed
  // up.
  std::vector<std::string> answers(100);
  {
    // The inner scope joins all callers before the answers are read.
    std::vector<std::jthread> callers;
    for (std::size_t i = 0; i < answers.size(); ++i)
      callers.emplace_back([&, i] { answers[i] = echo(*tool, fmt::format("m{}", i)); });
  }
  for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i], fmt::format("Echo: m{}", i));

  kill();
  const std::string failed = echo(*tool, "late");
  // The first "failed: " comes from echo(), the rest from McpTool::call.
  EXPECT_TRUE(failed.starts_with("failed: call_tool 'echo' failed: ")) << failed;
}

TEST(McpEverything, Stdio) {
  if (!have_everything()) GTEST_SKIP() << "server-everything is not installed (scripts/install-deps)";
  McpManager manager = start_mcp_servers({stdio_entry()}, testing::patient_options());
  check_server(manager, [] {
    // A negative pid signals the whole process group, so this needs the child to lead its own
    // group.
    for (pid_t pid : testing::child_pids("node")) ::kill(-pid, SIGKILL);
  });
}

TEST(McpEverything, StreamableHttp) {
  if (!have_everything()) GTEST_SKIP() << "server-everything is not installed (scripts/install-deps)";
  EverythingHttp server;
  ASSERT_TRUE(server.ready());
  McpManager manager = start_mcp_servers({http_entry(server)}, testing::patient_options());
  check_server(manager, [&server] { server.kill(); });
}

TEST(McpEverything, BothTransportsInOneConfigurationAreKept) {
  if (!have_everything()) GTEST_SKIP() << "server-everything is not installed (scripts/install-deps)";
  EverythingHttp server;
  ASSERT_TRUE(server.ready());
  config::McpServerConfig http = http_entry(server);
  // Both helpers name their server "ev"; a second name keeps the tool prefixes apart, mcp__ev_ and
  // mcp__evh_.
  http.name = "evh";
  McpManager manager = start_mcp_servers({stdio_entry(), http}, testing::patient_options());
  ASSERT_TRUE(manager.messages.empty()) << manager.messages[0];
  ASSERT_EQ(manager.servers.size(), 2u);
  EXPECT_EQ(manager.servers[0].name, "ev");
  EXPECT_EQ(manager.servers[1].name, "evh");
  EXPECT_EQ(manager.servers[0].tools.size(), 13u);
  EXPECT_EQ(manager.servers[1].tools.size(), 13u);

  test::TempDir workspace;
  auto set = builtin::build_builtin_tool_set(workspace.path(), true, {});
  const std::size_t builtins = set->definitions.size();
  register_mcp_tools(manager.servers, *set);
  // Two servers with 13 tools each: none may be dropped or merged.
  EXPECT_EQ(set->definitions.size(), builtins + 26);
  for (const char* name : {"mcp__ev_echo", "mcp__evh_echo"}) {
    const Tool* tool = find_tool(*set, name);
    ASSERT_NE(tool, nullptr) << name;
    EXPECT_EQ(echo(*tool, "both"), "Echo: both") << name;
  }
}

}  // namespace
}  // namespace zarn::tools::mcp
