/*
 * Runs the manager against real peers: child processes (python3 scripts, sleep, true, sh) and HTTP
 * servers inside the test process. Tests of starting pass a list of configs, then compare the
 * servers kept, the messages and in places the captured log, often down to exact text and order. A
 * log capture or a changed environment variable lasts for its scope, so each is set up before the
 * call it is meant to observe or influence.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/log_capture.hpp"
#include "support/loopback_server.hpp"
#include "support/scoped_env.hpp"
#include "tools/mcp/manager.hpp"
#include "tools/mcp/mcp_peers_test_support.hpp"

namespace zarn::tools::mcp {
namespace {

using namespace std::chrono_literals;
using testing::patient_options;
using testing::scripted_args;

config::McpServerConfig named(std::string name, std::optional<std::string> command = std::nullopt,
                              std::vector<std::string> args = {}, std::optional<std::string> url = std::nullopt) {
  config::McpServerConfig out;
  out.name = std::move(name);
  out.command = std::move(command);
  out.args = std::move(args);
  out.url = std::move(url);
  return out;
}

config::McpServerConfig scripted_config(std::string name, std::string mode = "normal") {
  return named(std::move(name), "python3", scripted_args(mode));
}

// An MCP server inside the test process, over Streamable HTTP, listing `count` tools: it answers
// at once however busy the machine is (a python3 server may need seconds just to start), so it
// meets a handshake limit that a test lets run out for the servers that never answer.
void serve_tools(test::LoopbackServer& server, int count) {
  server.post("/mcp", [count](const httplib::Request& req, httplib::Response& res) {
    const auto message = nlohmann::json::parse(req.body);
    // A message without an id is a notification and gets no JSON-RPC answer, just an empty 202.
    if (!message.contains("id")) {
      res.status = 202;
      return;
    }
    // Every request but tools/list gets this initialize result; only the handshake and the listing
    // are expected here.
    nlohmann::json result{{"protocolVersion", "2025-06-18"}, {"capabilities", nlohmann::json::object()}};
    if (message.value("method", "") == "tools/list") {
      result = {{"tools", nlohmann::json::array()}};
      for (int i = 0; i < count; ++i) {
        result["tools"].push_back({{"name", "t" + std::to_string(i)}, {"inputSchema", {{"type", "object"}}}});
      }
    }
    res.set_content(nlohmann::json{{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", result}}.dump(),
                    "application/json");
  });
}

TEST(McpExpandEnv, OnlyALeadingDollarNamesOneVariable) {
  test::ScopedEnvironmentVariable set("ZARN_MCP_SET", "value");
  // Removed explicitly, so a variable inherited from the caller's environment cannot change the
  // outcome.
  test::ScopedEnvironmentVariable unset("UNSET_X", std::nullopt);
  // An empty result alone does not mean a failed lookup: "" stays "" silently, while "$" and
  // "${HOME}", which asks for a variable named "{HOME}", give "" with a warning.
  struct Case {
    std::string value, expanded;
    bool warns;
  } cases[] = {
      {"$ZARN_MCP_SET", "value", false}, {"$UNSET_X", "", true}, {"$", "", true},  {"x$HOME", "x$HOME", false},
      {"", "", false},                   {"${HOME}", "", true},  {"$HOME/bin", "", true},
  };
  for (const auto& c : cases) {
    test::LogCapture log;
    EXPECT_EQ(expand_mcp_env("K", c.value), (std::pair<std::string, std::string>{"K", c.expanded})) << c.value;
    EXPECT_EQ(log.lines().size(), c.warns ? 1u : 0u) << c.value;
  }
  test::LogCapture log;
  (void)expand_mcp_env("KEY", "$UNSET_X");
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "WARN zarn_tools::mcp::manager: MCP env var 'KEY' references undefined env var 'UNSET_X'"});
}

TEST(McpManager, NoServersGiveAnEmptyManagerAndNoLog) {
  test::LogCapture log;
  {
    // The inner scope destroys the manager while the log is still captured, so its destructor must
    // be silent as well.
    McpManager manager = start_mcp_servers({});
    EXPECT_TRUE(manager.servers.empty());
    EXPECT_TRUE(manager.messages.empty());
  }
  EXPECT_TRUE(log.lines().empty());
}

// Every failure of one attempt beside a server that connects; all in one start, so the silent
// ones share one handshake deadline.
TEST(McpManager, EachFailureIsOneLineBesideAGoodServer) {
  test::LoopbackServer silent;
  silent.post("/mcp", [&silent](const auto&, auto& res) {
    // Longer than the 10-second handshake limit below, so the client gives up before this answer.
    silent.pause_for(30s);
    res.status = 500;
  });
  ASSERT_TRUE(silent.start());
  test::LoopbackServer answering;
  serve_tools(answering, 4);
  ASSERT_TRUE(answering.start());
  test::ScopedEnvironmentVariable unset("UNSET_X", std::nullopt);
  auto good = named("good", std::nullopt, {}, answering.url("/mcp"));
  auto missing = named("missing", "zarn-no-such-server");
  // The env is expanded before the spawn is tried, so the warning appears although the command
  // does not exist.
  missing.env = config::StringMap{{"SOME", "$UNSET_X"}};
  // Pointed at the silent server on purpose: had the bad header been sent, the request count below
  // would be 2.
  auto header = named("header", std::nullopt, {}, silent.url("/mcp"));
  header.headers = config::StringMap{{"X-A", "a\nb"}};
  // The order here is also the order of the expected messages, although "none" fails at once and
  // "sleepy" takes 10 seconds.
  std::vector<config::McpServerConfig> configs{
      named("none"),
      missing,
      named("sleepy", "sleep", {"100"}),
      named("quits", "true"),
      header,
      named("mute", std::nullopt, {}, silent.url("/mcp")),
      good,
  };
  test::LogCapture log;
  // The handshake limit is the one to run out, for the servers that never answer; the good one
  // answers at once.
  McpStartOptions options = patient_options();
  options.handshake = std::chrono::seconds(10);
  McpManager manager = start_mcp_servers(configs, options);
  ASSERT_EQ(manager.servers.size(), 1u);
  EXPECT_EQ(manager.servers[0].name, "good");
  EXPECT_EQ(manager.servers[0].tools.size(), 4u);
  std::vector<std::string> expected{
      "MCP 'none': MCP server 'none': must set either 'command' (stdio) or 'url' (HTTP)",
      "MCP 'missing': failed to spawn MCP server 'zarn-no-such-server': No such file or directory",
      "MCP 'sleepy': MCP server 'sleep' did not respond within 10 seconds. Check that the command is correct and the "
      "server starts quickly.",
      "MCP 'quits': MCP handshake with 'true' failed: connection closed",
      "MCP 'header': invalid header value for 'X-A': invalid byte 0x0A in header value",
      "MCP 'mute': MCP server '" + silent.url("/mcp") + "' did not respond within 10 seconds.",
  };
  EXPECT_EQ(manager.messages, expected);
  EXPECT_EQ(silent.requests().size(), 1u);  // the mute server's initialize; the bad header sent nothing
  auto lines = log.lines();
  EXPECT_EQ(test::lines_containing(lines, "ERROR").size(), expected.size());
  EXPECT_EQ(test::lines_containing(lines, "undefined env var 'UNSET_X'").size(), 1u);
  EXPECT_EQ(test::lines_containing(lines, "MCP server 'good' started: 4 tool(s) discovered").size(), 1u);
  // No sleep left behind: its group was killed when the handshake gave up.
  EXPECT_EQ(testing::children_named("sleep"), 0);
}

TEST(McpManager, FastFailuresDoNotWaitForTheDeadline) {
  auto start = std::chrono::steady_clock::now();
  // Two quick ways to fail: a command that cannot be spawned, and one that starts but exits
  // without answering the handshake.
  McpManager manager = start_mcp_servers(
      {named("missing", "zarn-no-such-server"), named("quits", "sh", {"-c", "exit 0"})},
      patient_options());
  EXPECT_EQ(manager.messages.size(), 2u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // far from the handshake limit
}

TEST(McpManager, ListingKeepsOneAnswerAndConvertsHints) {
  McpManager manager = start_mcp_servers({scripted_config("s")}, patient_options());
  ASSERT_EQ(manager.servers.size(), 1u);
  const auto& tools = manager.servers[0].tools;
  ASSERT_EQ(tools.size(), 4u);
  // This tool came without annotations, so its hints are unset, unlike the next one's.
  EXPECT_EQ(tools[0], (McpToolInfo{.name = "plain", .description = "", .input_schema = {{"type", "object"}}, .hints = {}}));
  EXPECT_EQ(tools[1].hints, McpToolHints{});  // title only: present, all four absent
  // An explicit false is kept as false, while the two hints not named here must be absent.
  EXPECT_EQ(tools[2].hints, (McpToolHints{.destructive_hint = false, .read_only_hint = false}));
  EXPECT_EQ(tools[3].hints, (McpToolHints{.read_only_hint = true}));
  EXPECT_EQ(manager.servers[0].trust, config::TrustLevel::Confirm);
  // The client stays usable after the start; the peer's answer counts the listings it was asked
  // for.
  auto lists = manager.servers[0].client->call_tool("lists", std::nullopt);
  ASSERT_TRUE(lists);
  EXPECT_EQ((*lists)["content"][0]["text"], "1");  // nextCursor was not followed
}

// The listing limit is shared: long enough for the server that answers at once on a busy
// machine, and run out by the one that never answers.
TEST(McpManager, AListingNeverAnsweredTimesOutAndTheServerIsDropped) {
  test::LogCapture log;
  McpStartOptions options = patient_options();
  options.timeouts.list = std::chrono::seconds(5);
  // Listing runs one server after another, so "ok" is asked only after "slow" has used up its 5
  // seconds, and must still be kept.
  McpManager manager = start_mcp_servers({scripted_config("slow", "list-silent"), scripted_config("ok")}, options);
  ASSERT_EQ(manager.servers.size(), 1u);
  EXPECT_EQ(manager.servers[0].name, "ok");
  EXPECT_EQ(manager.messages, std::vector<std::string>{"MCP 'slow': list_tools failed: timed out after 5 seconds"});
}

TEST(McpManager, SameNamesAreBothKeptAndShutdownLogsOnce) {
  test::LogCapture log;
  {
    // Names are labels, not keys: entries sharing one become separate servers, and the shutdown
    // count includes both.
    McpManager manager = start_mcp_servers({scripted_config("twin"), scripted_config("twin"), scripted_config("x")},
                                           patient_options());
    EXPECT_EQ(manager.servers.size(), 3u);
    shutdown_mcp_servers(manager);
    EXPECT_TRUE(manager.servers.empty());
  }  // the second run finds nothing
  EXPECT_EQ(test::lines_containing(log.lines(), "Shut down"),
            std::vector<std::string>{"INFO zarn_tools::mcp::manager: Shut down 3 MCP server(s)"});
}

TEST(McpManager, UrlWinsOverCommandAndItsEnvIsNotExpanded) {
  test::ScopedEnvironmentVariable unset("UNSET_X", std::nullopt);
  test::LogCapture log;
  // A free port has no listener, so the HTTP attempt fails and its error names the URL, which
  // shows that the command was not tried.
  const std::string url = "http://127.0.0.1:" + std::to_string(testing::free_port()) + "/mcp";
  auto both = named("both", "python3", {}, url);
  both.env = config::StringMap{{"A", "$UNSET_X"}};
  auto result = connect_mcp_server(both);
  ASSERT_FALSE(result.outcome);
  EXPECT_TRUE(result.outcome.error().starts_with("MCP handshake with '" + url + "' failed")) << result.outcome.error();
  // Expanding the env would have warned about UNSET_X, so an empty log shows it was left alone.
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(result.config.name, "both");
}

TEST(McpManager, EnvPathChangesWhereTheCommandIsFound) {
  auto entry = scripted_config("p");
  // The PATH given to the child decides the lookup, so python3 is not found even where the test
  // process could run it.
  entry.env = config::StringMap{{"PATH", "/nonexistent"}};
  auto result = connect_mcp_server(entry);
  ASSERT_FALSE(result.outcome);
  // There is no "MCP 'p':" prefix, since start_mcp_servers adds that and this test calls
  // connect_mcp_server directly.
  EXPECT_EQ(result.outcome.error(), "failed to spawn MCP server 'python3': No such file or directory");
}

}  // namespace
}  // namespace zarn::tools::mcp
