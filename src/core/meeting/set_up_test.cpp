/*
 * Runs set_up_meeting() against a temporary project with a scripted MCP server and checks the
 * finished setup. The fixture mixes working and broken entries, so each test sees both what was
 * built and which warnings came back. The same tool checks serve the direct path and the deferred
 * one, which must end in the same state.
 */
#include "core/meeting/set_up.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/skill/project_and_home_test_support.hpp"
#include "core/sub_agent/run_agent_tool.hpp"
#include "tools/mcp/mcp_peers_test_support.hpp"

namespace zarn::core::meeting {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr std::string_view kMcpTool = "mcp__s_plain";
constexpr std::string_view kRunAgent = "run_agent";
// Both warnings are compared as whole strings, so a change in their wording, or in the system's
// error text at the end of the second, fails the tests.
const std::string kNoProvider = "Agent 'ghost': provider 'nope' not found, skipped";
const std::string kNoServer =
    "MCP 'bad': failed to spawn MCP server 'zarn-no-such-server': No such file or directory";

// The provider is a key into config.providers; one that is not there, such as "nope", makes the
// agent be skipped with a warning.
config::AgentConfig agent_entry(std::string name, std::string provider) {
  config::AgentConfig entry;
  entry.name = std::move(name);
  entry.display_name = entry.name;
  entry.provider = std::move(provider);
  entry.model = "m";
  return entry;
}

// Two agents that build and one that does not, the scripted MCP server and one that cannot
// start, a sub-agent definition, project instructions and a session file already on disk.
class MeetingSetUp : public test::ProjectAndHome {
 protected:
  MeetingSetUp() {
    config::ProviderConfig anthropic;
    anthropic.type = config::ProviderType::Anthropic;
    anthropic.api_key = "k";
    config.providers.emplace("p", anthropic);
    // The unusable agent comes first, which shows that skipping it does not keep the later ones
    // from being built.
    config.agents = {agent_entry("ghost", "nope"), agent_entry("alice", "p"), agent_entry("bob", "p")};
    config.settings.sub_agent_enabled = true;
    const auto scripted = tools::mcp::testing::scripted_args();
    config.mcp_servers = {
        config::McpServerConfig{.name = "s", .command = "python3", .args = scripted, .env = {}, .url = {},
                                .headers = {}, .trust = config::TrustLevel::Auto},
        config::McpServerConfig{.name = "bad", .command = "zarn-no-such-server", .args = {}, .env = {}, .url = {},
                                .headers = {}, .trust = {}}};
    tree.write("project/.zarn/agents/reviewer.md", "---\nname: reviewer\ndescription: Reviews.\n---\nReview.\n");
    tree.write("project/AGENTS.md", "Be brief.\n");
    // Takes the id "aaaaaaaa", the first one the scripted draws lead to.
    tree.write("project/.zarn/sessions/aaaaaaaa.toml", "");
  }

  // Gives every test the same options with a fresh sequence of UUIDs; a test changes single fields
  // in its own copy.
  SetUpOptions options() const {
    auto draws = std::make_shared<std::vector<std::string>>(
        std::vector<std::string>{"aaaaaaaa-0000-4000-8000-000000000000", "bbbbbbbb-0000-4000-8000-000000000000"});
    // Shared, so that copies of the draw_uuid function go on from one common position. The first
    // draw gives the "aaaaaaaa" text, the second "bbbbbbbb", and a third would wrap round to the
    // first.
    auto next = std::make_shared<std::size_t>(0);
    return SetUpOptions{.working_directory = project,
                        .approval_mode = config::ApprovalMode::FullAuto,
                        .mcp = tools::mcp::testing::patient_options(),
                        .defer_tools = false,
                        .session_id_at_first_save = false,
                        .draw_uuid = [draws, next] { return draws->at((*next)++ % draws->size()); }};
  }

  config::LoadedConfig config;
};

// The agent must exist and have a tool set: at() throws on an unknown name, and the pointer is
// dereferenced unchecked.
const tools::ToolSet& tools_of(const MeetingSetup& setup, const std::string& name) {
  return *setup.agents.agents.at(name).tool_set;
}

// Needs a setup whose tools were added, at once or later, with FullAuto as the approval mode.
void expect_meeting_tools(const MeetingSetup& setup) {
  ASSERT_TRUE(setup.mcp.has_value());
  // Two servers are configured, but the one that cannot be spawned is not kept.
  EXPECT_EQ(setup.mcp->servers.size(), 1u);
  for (const std::string name : {"alice", "bob"}) {
    SCOPED_TRACE(name);
    const tools::ToolSet& own = tools_of(setup, name);
    EXPECT_NE(tools::find_tool(own, kMcpTool), nullptr);
    // The cast gives null both when the tool is missing and when it has another type, so the
    // assertion below covers both.
    const auto* run_agent = dynamic_cast<const sub_agent::RunAgentTool*>(tools::find_tool(own, kRunAgent));
    ASSERT_NE(run_agent, nullptr);
    // Built after the modes were set: the sub-agents run as their agent does.
    EXPECT_EQ(run_agent->approval_mode, config::ApprovalMode::FullAuto);
    EXPECT_TRUE(run_agent->sub_agents.contains("reviewer"));
  }
  // Unshared sets, each with tool objects of its own.
  EXPECT_NE(&tools_of(setup, "alice"), &tools_of(setup, "bob"));
  EXPECT_NE(tools::find_tool(tools_of(setup, "alice"), kMcpTool), tools::find_tool(tools_of(setup, "bob"), kMcpTool));
}

// The order of the warnings matters here: the agent's comes from init_agents(), the server's is
// appended after it.
TEST_F(MeetingSetUp, BuildsAgentsWithTheirOwnMcpToolsAndRunAgentThenInstructionsAndAFreeSessionId) {
  const MeetingSetup setup = set_up_meeting(config, options());

  EXPECT_THAT(setup.agents.agents, ElementsAre(::testing::Key("alice"), ::testing::Key("bob")));
  expect_meeting_tools(setup);
  EXPECT_THAT(setup.warnings, ElementsAre(kNoProvider, kNoServer));
  EXPECT_THAT(setup.project_instructions.value_or(""), HasSubstr("Be brief."));
  EXPECT_EQ(setup.session_id, "bbbbbbbb") << "aaaaaaaa is taken";
  EXPECT_NE(setup.created_at, persistence::Timestamp{});
}

TEST_F(MeetingSetUp, DeferredToolsAreAddedLaterWithTheirOwnWarnings) {
  SetUpOptions deferred = options();
  deferred.defer_tools = true;
  MeetingSetup setup = set_up_meeting(config, deferred);
  EXPECT_FALSE(setup.mcp.has_value());
  // The tool sets exist already at this point; only the MCP tools and run_agent are still missing
  // from them.
  EXPECT_EQ(tools::find_tool(tools_of(setup, "alice"), kMcpTool), nullptr);
  EXPECT_EQ(tools::find_tool(tools_of(setup, "alice"), kRunAgent), nullptr);
  EXPECT_THAT(setup.warnings, ElementsAre(kNoProvider));

  // The second step returns its warnings to the caller and does not add them to setup.warnings.
  EXPECT_THAT(add_meeting_tools(setup.agents, setup.mcp, config, deferred.mcp), ElementsAre(kNoServer));
  expect_meeting_tools(setup);
}

// Both servers are still configured, so an unset manager and the absence of kNoServer show that
// starting them was not even tried.
TEST_F(MeetingSetUp, WithoutAnyBuiltAgentNoServerStarts) {
  config.agents = {agent_entry("ghost", "nope")};
  SetUpOptions later = options();
  later.session_id_at_first_save = true;
  const MeetingSetup setup = set_up_meeting(config, later);
  EXPECT_THAT(setup.agents.agents, IsEmpty());
  EXPECT_FALSE(setup.mcp.has_value());
  EXPECT_THAT(setup.warnings, ElementsAre(kNoProvider));
  EXPECT_THAT(setup.session_id, IsEmpty()) << "left to the first save";
}

}  // namespace
}  // namespace zarn::core::meeting
