/*
 * Tests the path from a connected server's tool list to the tools an agent can call. It first
 * covers how names are sanitised, shortened and checked for duplicates, then how registration
 * fills a ToolSet, and last how a single tool asks for approval, refuses bad arguments and turns a
 * result into a response. No server runs: the connections hold a null client, and results are
 * parsed from literal JSON. Where skipping or shortening matters, captured log lines are checked
 * along with the resulting names.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/log_capture.hpp"
#include "tools/mcp/handler.hpp"
#include "tools/mcp/manager.hpp"
#include "tools/mcp/tool_names.hpp"

namespace zarn::tools::mcp {
namespace {

using config::TrustLevel;

// The unit of replacement is a character, not a byte: "é" is two bytes in UTF-8 and the emoji
// four, yet each gives one underscore. A byte that is not valid UTF-8, such as 0xff, also gives
// one.
TEST(McpSanitizeName, KeepsAsciiWordCharactersAndReplacesEveryOtherCharacterOnce) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"my server", "my_server"}, {"read.file", "read_file"}, {"é", "_"},       {"a😀b", "a_b"},
      {"", ""},                   {"A-z_09", "A-z_09"},       {"x/y:z", "x_y_z"}, {"\xff", "_"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_mcp_name(c.in), c.out) << c.in;
}

// The client stays null because these tests only name, list and register tools. Each tool gets the
// description "does " plus its raw name, so a test can tell which tool a definition came from.
ConnectedMcpServer server(std::string name, std::vector<std::string> tools, TrustLevel trust = TrustLevel::Confirm) {
  ConnectedMcpServer out{.name = std::move(name), .tools = {}, .client = nullptr, .trust = trust};
  for (auto& tool : tools) out.tools.push_back(McpToolInfo{.name = tool, .description = "does " + tool});
  return out;
}

// Keeps the order of the definitions, so comparisons with it check registration order as well as
// the names.
std::vector<std::string> names(const ToolSet& set) {
  std::vector<std::string> out;
  for (const auto& definition : set.definitions) out.push_back(definition.name);
  return out;
}

TEST(McpRegister, NamesLabelsAndDescriptionsComeFromServerAndTool) {
  ToolSet set;
  auto s = server("my server", {"read.file"});
  s.tools[0].input_schema = {{"type", "object"}, {"properties", {{"p", {{"type", "string"}}}}}};
  // This tool has no description; its definition then still carries the bracketed label and the
  // space after it.
  s.tools.push_back(McpToolInfo{.name = "bare"});
  register_mcp_tools({s}, set);
  ASSERT_EQ(names(set), (std::vector<std::string>{"mcp__my_server_read_file", "mcp__my_server_bare"}));
  // The description and the label keep the raw server and tool names, while the callable name has
  // the sanitised ones.
  EXPECT_EQ(set.definitions[0].description, "[mcp:my server/read.file] does read.file");
  EXPECT_EQ(set.definitions[0].parameters, s.tools[0].input_schema);
  EXPECT_EQ(set.definitions[1].description, "[mcp:my server/bare] ");
  const Tool* tool = find_tool(set, "mcp__my_server_read_file");
  ASSERT_NE(tool, nullptr);
  EXPECT_EQ(tool->label(), "mcp:my server/read.file");
  EXPECT_TRUE(is_mcp_tool(*tool));
}

// Duplicates are judged on the full sanitised name. "y.z" and "y z" both become y_z under server
// "a", so the second is dropped, but server "a " becomes a_ and its y_z has a name of its own.
TEST(McpRegister, SanitisedDuplicatesAreSkippedWithAWarning) {
  ToolSet set;
  // A name is taken by any earlier entry in the set, even one registered outside MCP and with no
  // tool object behind it.
  register_tool(set, ToolDefinition{"mcp__a_x", "", nlohmann::json::object()}, nullptr);
  test::LogCapture log;
  register_mcp_tools({server("a", {"x", "y.z", "y z"}), server("a ", {"y.z"}), server("a.", {"w"})}, set);
  EXPECT_EQ(names(set), (std::vector<std::string>{"mcp__a_x", "mcp__a_y_z", "mcp__a__y_z", "mcp__a__w"}));
  // The warnings show the raw names, since the sanitised ones would not tell "y z" from "y.z".
  EXPECT_EQ(test::lines_containing(log.lines(), "Skipping"),
            (std::vector<std::string>{"WARN zarn_tools::mcp::manager: Skipping duplicate MCP tool 'x' from server 'a'",
                                      "WARN zarn_tools::mcp::manager: Skipping duplicate MCP tool 'y z' from server 'a'"}));
}

TEST(McpRegister, AnEarlierRegistrationKeepsItsName) {
  ToolSet set;
  register_mcp_tools({server("s", {"t"})}, set);
  register_mcp_tools({server("s", {"t"})}, set);
  EXPECT_EQ(names(set), (std::vector<std::string>{"mcp__s_t"}));
}

// The prefix "mcp__s_" takes 7 characters, so a 70-character tool name makes 77. The shortened
// form is the first 55 characters, an underscore and 8 hex digits, which is 64.
TEST(McpRegister, NamesOverSixtyFourCharactersAreShortenedDistinctlyAndChecked) {
  const std::string a(70, 'a');
  std::string b = a;
  // The two names differ only in their last character, far behind the cut, so only the hex digits
  // can keep them apart.
  b.back() = 'b';
  ToolSet set;
  test::LogCapture log;
  register_mcp_tools({server("s", {a, b, a})}, set);
  auto registered = names(set);
  ASSERT_EQ(registered.size(), 2u);
  EXPECT_NE(registered[0], registered[1]);
  for (const auto& name : registered) {
    EXPECT_EQ(name.size(), 64u);
    EXPECT_EQ(name.substr(0, 55), ("mcp__s_" + a).substr(0, 55));
    EXPECT_EQ(name[55], '_');
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 56), std::string::npos);
  }
  EXPECT_EQ(registered[0], mcp_tool_llm_name("s", a));  // stable
  auto lines = log.lines();
  // Three of the four come from registration, where the repeated name is shortened before it is
  // found to be a duplicate; the fourth comes from the direct call to mcp_tool_llm_name above.
  EXPECT_EQ(test::lines_containing(lines, "longer than 64").size(), 4u);
  EXPECT_EQ(test::lines_containing(lines, "Skipping duplicate MCP tool '" + a + "'").size(), 1u);
  // 7 characters of prefix and 57 of name make exactly 64, the longest name that is left as it is.
  EXPECT_EQ(mcp_tool_llm_name("s", std::string(57, 'x')).size(), 64u);  // exactly 64 stays
  EXPECT_EQ(mcp_tool_llm_name("s", std::string(57, 'x')), "mcp__s_" + std::string(57, 'x'));
}

// What /mcp lists is what registration gives an agent: a tool is marked skipped exactly when it
// is left out of the set, and the mark names the tool that holds its name.
TEST(McpRegister, TheNamesListedAgreeWithWhatIsRegistered) {
  const std::string long_a(70, 'a');
  const std::string long_b = long_a + "b";  // shortened alike only by chance: its hash differs
  // The second "srv" repeats a server name on purpose: its "echo" is still free, as the earlier
  // echo belongs to "other", while its "dotted name" collides with a tool of the first "srv".
  // "my.srv" and "my srv" collide through the server part instead.
  const std::vector<ConnectedMcpServer> servers = {server("srv", {"dotted.name", "dotted_name", long_a, long_b}),
                                                   server("other", {"dotted.name", "echo"}),
                                                   server("srv", {"echo", "dotted name"}),
                                                   server("my.srv", {"x"}), server("my srv", {"x"})};
  const auto listed = mcp_tool_names(servers);
  ASSERT_EQ(listed.size(), servers.size());
  std::vector<std::string> marks;
  std::vector<std::string> callable;
  for (std::size_t s = 0; s < servers.size(); ++s) {
    // Skipped tools stay in the listing, so each entry lines up by index with the server's own
    // tool.
    ASSERT_EQ(listed[s].size(), servers[s].tools.size());
    for (const McpToolName& name : listed[s]) {
      if (name.taken_by) {
        marks.push_back(name.llm_name + " <- " + *name.taken_by);
      } else {
        callable.push_back(name.llm_name);
      }
    }
  }
  // Both dotted duplicates name the first holder, not each other, because a skipped tool never
  // takes the name.
  EXPECT_EQ(marks, (std::vector<std::string>{"mcp__srv_dotted_name <- mcp:srv/dotted.name",
                                             "mcp__srv_dotted_name <- mcp:srv/dotted.name",
                                             "mcp__my_srv_x <- mcp:my.srv/x"}));
  EXPECT_EQ(listed[2][0].llm_name, "mcp__srv_echo");
  EXPECT_FALSE(listed[2][0].taken_by);

  // Capture starts after the first listing, so the counts below hold registration's warnings
  // alone.
  test::LogCapture log;
  ToolSet set;
  register_mcp_tools(servers, set);
  // Of the ten tools three are marked, and the other seven must be registered in the same order as
  // listed.
  EXPECT_EQ(names(set), callable);
  EXPECT_EQ(test::lines_containing(log.lines(), "Skipping duplicate").size(), marks.size());
  // The count is taken before listing again, so a warning logged by the listing would show as a
  // difference.
  const std::size_t shortening_warnings = test::lines_containing(log.lines(), "longer than 64").size();
  (void)mcp_tool_names(servers);
  EXPECT_EQ(test::lines_containing(log.lines(), "longer than 64").size(), shortening_warnings) << "listing logs nothing";
}

// Trust alone decides: the hints vary within each trust level and the expected answer does not.
TEST(McpTool, EveryToolOfAConfirmServerNeedsApprovalWhateverItClaims) {
  struct Case {
    TrustLevel trust;
    std::optional<McpToolHints> hints;
    bool needs;
  } cases[] = {
      {TrustLevel::Auto, McpToolHints{.read_only_hint = true}, false},
      {TrustLevel::Auto, McpToolHints{.read_only_hint = false}, false},
      {TrustLevel::Auto, McpToolHints{}, false},
      {TrustLevel::Auto, std::nullopt, false},
      // readOnlyHint is the server's own claim (server-everything's get-env makes it and
      // returns the environment), so it never waives the question.
      {TrustLevel::Confirm, McpToolHints{.read_only_hint = true}, true},
      {TrustLevel::Confirm, McpToolHints{.read_only_hint = false}, true},
      {TrustLevel::Confirm, McpToolHints{.destructive_hint = false}, true},
      {TrustLevel::Confirm, std::nullopt, true},
  };
  for (const auto& c : cases) {
    McpTool tool("mcp__s_t", "t", "s", nullptr, c.hints, c.trust);
    EXPECT_EQ(tool.needs_approval(), c.needs);
  }
}

// With a null client behind the tool, the refusal has to come before the connection is used. The
// error repeats the value as JSON, so a string shows its quotes.
TEST(McpTool, ArgumentsThatAreNeitherObjectNorNullFailBeforeAnythingIsSent) {
  McpTool tool("mcp__s_t", "t", "s", nullptr, std::nullopt, TrustLevel::Auto);
  struct Case {
    std::string json, text;
  } cases[] = {
      {"[1]", "MCP tool arguments must be a JSON object, got: [1]"},
      {"\"x\"", "MCP tool arguments must be a JSON object, got: \"x\""},
      {"3.5", "MCP tool arguments must be a JSON object, got: 3.5"},
      {"true", "MCP tool arguments must be a JSON object, got: true"},
  };
  for (const auto& c : cases) {
    // call() gives back a callable that takes the stop token; the result exists only once that is
    // invoked.
    auto result = tool.call(nlohmann::json::parse(c.json), ToolCallContext{})(std::stop_token{});
    ASSERT_FALSE(result) << c.json;
    EXPECT_EQ(result.error(), ToolError::execution_failed(c.text));
  }
}

// Text items are joined by a newline and an empty one still counts, so "a", "" and "b" give two
// newlines in a row. A missing isError reads as false.
TEST(McpTool, ResultContentJoinsTextItemsOnly) {
  struct Case {
    std::string result, content;
    bool is_error;
  } cases[] = {
      {R"({"content":[{"type":"text","text":"a"},{"type":"image","data":"x","mimeType":"image/png"}]})", "a", false},
      {R"({"content":[{"type":"text","text":"a"},{"type":"text","text":""},{"type":"text","text":"b"}]})", "a\n\nb", false},
      {R"({"content":[]})", "", false},
      {R"({"content":[{"type":"text","text":"bad"}],"isError":true})", "bad", true},
      {R"({"content":[{"type":"resource_link","uri":"x"}],"isError":false})", "", false},
  };
  for (const auto& c : cases) {
    auto response = tool_response_from_result(nlohmann::json::parse(c.result));
    EXPECT_EQ(response.content, c.content) << c.result;
    EXPECT_EQ(response.is_error, c.is_error) << c.result;
    // Holds for the first case too, where an image item is present but is not carried over.
    EXPECT_TRUE(response.images.empty());
  }
}

}  // namespace
}  // namespace zarn::tools::mcp
