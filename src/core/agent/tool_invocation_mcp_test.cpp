/*
 * Tests how argument text reaches tools behind a Python MCP server that the fixture starts over
 * stdio. The calls go through execute_tool_call, and the server's answers show what arrived there.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/agent/tool_invocation.hpp"
#include "core/event.hpp"
#include "tools/mcp/handler.hpp"
#include "tools/mcp/manager.hpp"
#include "tools/mcp/mcp_peers_test_support.hpp"

// Argument text the model sent for an MCP tool: text that is not JSON must not reach the server
// as a call without arguments.
namespace zarn::core::agent {
namespace {

struct Fixture {
  std::shared_ptr<tools::ToolSet> set = std::make_shared<tools::ToolSet>();
  tools::mcp::McpClientHandle client;
  platform::runtime::ChannelReceiver<AgentEvent> events_rx;
  EventSender events;

  // ASSERT macros cannot be used in a constructor, so a failed connection leaves client empty and
  // each test asserts on it before its first call.
  Fixture() {
    auto connected = tools::mcp::connect_stdio("python3", tools::mcp::testing::scripted_args(), {},
                                               tools::mcp::testing::patient_options());
    EXPECT_TRUE(connected);
    if (connected) client = *connected;
    tools::mcp::ConnectedMcpServer server{.name = "s", .tools = {}, .client = client, .trust = config::TrustLevel::Auto};
    // Listed by hand rather than asked of the server; registered under server name s, they become
    // mcp__s_params and mcp__s_calls.
    for (std::string name : {"params", "calls"}) server.tools.push_back(tools::mcp::McpToolInfo{.name = name, .description = "", .input_schema = nlohmann::json::object(), .hints = {}});
    tools::mcp::register_mcp_tools({server}, *set);
    auto [tx, rx] = platform::runtime::make_channel<AgentEvent>();
    events = std::move(tx);
    events_rx = std::move(rx);
  }
  ToolExecResult run(std::string_view tool, std::string_view arguments) {
    return execute_tool_call(arguments, tool, "id-1", events, set);
  }
};

TEST(McpToolInvocation, UnparsableArgumentTextFailsWithoutSendingAnything) {
  Fixture f;
  ASSERT_TRUE(f.client);
  for (std::string text : {"{", "{\"message\": ", "not json"}) {
    auto result = f.run("mcp__s_params", text);
    EXPECT_TRUE(result.is_error) << text;
    EXPECT_TRUE(result.content.starts_with("invalid arguments: arguments are not valid JSON: ")) << result.content;
  }
  EXPECT_EQ(f.run("mcp__s_calls", "").content, "0");  // none of them reached the server
}

TEST(McpToolInvocation, BlankArgumentTextSendsNoArguments) {
  Fixture f;
  ASSERT_TRUE(f.client);
  // Blank text does not parse either, but argument_error lets it pass because nothing is left
  // after trimming.
  for (std::string text : {"", "  \n"}) {
    auto result = f.run("mcp__s_params", text);
    EXPECT_FALSE(result.is_error) << result.content;
    // The answer has no arguments member at all, so the null value was left out of the request
    // rather than sent; the call with {"a":1} below shows the member when there is one.
    EXPECT_EQ(result.content, R"({"name": "params"})");
  }
  EXPECT_EQ(f.run("mcp__s_params", R"({"a":1})").content, R"({"arguments": {"a": 1}, "name": "params"})");
}

}  // namespace
}  // namespace zarn::core::agent
