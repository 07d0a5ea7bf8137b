/*
 * Runs init_agents on configurations built in memory and checks the warnings, the agents and what
 * each agent carries. Cases about provider settings pass no project directory, which keeps tools
 * and discovery out of the picture. Cases about tools, skills and sub-agents use a fixture with a
 * temporary project and a temporary HOME. Environment variables are set through scoped objects
 * that must stay alive until init_agents has run. The helpers that collect key variables and build
 * the prompt blocks are also tested directly.
 */
#include "core/agent/init.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/skill/project_and_home_test_support.hpp"
#include "llm/anthropic/provider.hpp"
#include "llm/vertex_anthropic/provider.hpp"
#include "support/temp_dir.hpp"
#include "tools/tool_call_test_support.hpp"

namespace zarn::core::agent {
namespace {

using config::AgentConfig;
using config::ProviderConfig;
using config::ProviderType;
using test::ScopedEnv;
using zarn::test::TempDir;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The name is copied, not moved, because it is needed twice: for the key in setup.agents and for
// the display name. The model default "m1" is what the expected "a:m1" strings refer to.
AgentConfig entry(std::string name, std::string provider, std::string model = "m1") {
  AgentConfig agent;
  agent.name = name;
  agent.display_name = "Agent " + name;
  agent.provider = std::move(provider);
  agent.model = std::move(model);
  agent.color = "cyan";
  return agent;
}

// Passing std::nullopt leaves a field absent, while "" makes it present but empty. The two lead to
// different warnings, so cases must choose deliberately.
ProviderConfig provider(ProviderType type, std::optional<std::string> api_key,
                        std::optional<std::string> api_key_env = std::nullopt) {
  ProviderConfig config;
  config.type = type;
  config.api_key = std::move(api_key);
  config.api_key_env = std::move(api_key_env);
  return config;
}

// Supplies a usable key, so that a case built on it gets past the key check and reaches the vertex
// fields.
ProviderConfig vertex(std::optional<std::string> project, std::optional<std::string> location) {
  ProviderConfig config = provider(ProviderType::VertexAnthropic, "token");
  config.vertex_project = std::move(project);
  config.vertex_location = std::move(location);
  return config;
}

config::LoadedConfig configuration(config::ProviderMap providers, std::vector<AgentConfig> agents) {
  config::LoadedConfig config;
  config.providers = std::move(providers);
  config.agents = std::move(agents);
  return config;
}

// "name:model" of every built agent, in name order.
std::vector<std::string> built(const AgentSetup& setup) {
  // The agents live in a std::map, so the result is sorted by name and not by file order. Expected
  // lists have to be written in that order.
  std::vector<std::string> names;
  for (const auto& [name, agent] : setup.agents) names.push_back(name + ":" + agent.config.model);
  return names;
}

// One row of the table below: the providers and entries go in, and the exact warnings and the
// "name:model" strings must come out. The title appears in the failure trace.
struct SkipCase {
  const char* title;
  config::ProviderMap providers;
  std::vector<AgentConfig> agents;
  std::vector<std::string> warnings;
  std::vector<std::string> agents_built;
};

TEST(InitAgents, SkipsUnusableEntriesWithOneWarningEach) {
  // These four variables cover the outcomes of an environment lookup: usable, empty, not UTF-8 and
  // unset. They are declared before the table and live until the loop ends.
  const ScopedEnv key("ZARN_INIT_TEST_KEY", "secret");
  const ScopedEnv empty("ZARN_INIT_TEST_EMPTY", "");
  // The bytes 0xff and 0xfe cannot occur in UTF-8, so this value is present and non-empty yet
  // still refused.
  const ScopedEnv not_utf8("ZARN_INIT_TEST_NOT_UTF8", "\xff\xfe");
  const ScopedEnv unset("ZARN_INIT_TEST_UNSET", std::nullopt);
  const auto anthropic = provider(ProviderType::Anthropic, "k");

  // Rows with one faulty entry pin the wording of its warning. Rows with several entries pin what
  // happens around a failure: later entries are still built, and warnings keep the order of the
  // configuration.
  const std::vector<SkipCase> cases = {
      {"unknown provider; the next entry is still built",
       {{"claude", anthropic}},
       {entry("a", "nope"), entry("b", "claude")},
       {"Agent 'a': provider 'nope' not found, skipped"},
       {"b:m1"}},
      {"builtin has no meaning of its own",
       {{"claude", anthropic}},
       {entry("a", "builtin")},
       {"Agent 'a': provider 'builtin' not found, skipped"},
       {}},
      {"an empty api_key wins over a set api_key_env",
       {{"p", provider(ProviderType::Anthropic, "", "ZARN_INIT_TEST_KEY")}},
       {entry("a", "p")},
       {"Agent 'a': api_key is empty, skipped"},
       {}},
      {"api_key_env naming an unset variable",
       {{"p", provider(ProviderType::Anthropic, std::nullopt, "ZARN_INIT_TEST_UNSET")}},
       {entry("a", "p")},
       {"Agent 'a': env var 'ZARN_INIT_TEST_UNSET' not set or empty, skipped"},
       {}},
      {"api_key_env naming an empty variable",
       {{"p", provider(ProviderType::Anthropic, std::nullopt, "ZARN_INIT_TEST_EMPTY")}},
       {entry("a", "p")},
       {"Agent 'a': env var 'ZARN_INIT_TEST_EMPTY' not set or empty, skipped"},
       {}},
      {"api_key_env naming a variable that is not UTF-8",
       {{"p", provider(ProviderType::Anthropic, std::nullopt, "ZARN_INIT_TEST_NOT_UTF8")}},
       {entry("a", "p")},
       {"Agent 'a': env var 'ZARN_INIT_TEST_NOT_UTF8' not set or empty, skipped"},
       {}},
      {"api_key_env naming a set variable",
       {{"p", provider(ProviderType::Anthropic, std::nullopt, "ZARN_INIT_TEST_KEY")}},
       {entry("a", "p")},
       {},
       {"a:m1"}},
      {"neither api_key nor api_key_env",
       {{"p", provider(ProviderType::Anthropic, std::nullopt)}},
       {entry("a", "p")},
       {"Agent 'a': no api_key or api_key_env configured, skipped"},
       {}},
      {"vertex-anthropic without project and location names the project only",
       {{"v", vertex(std::nullopt, std::nullopt)}},
       {entry("a", "v")},
       {"Agent 'a': vertex_project missing for vertex-anthropic provider 'v', skipped"},
       {}},
      {"vertex-anthropic with an empty project",
       {{"v", vertex("", "us-east5")}},
       {entry("a", "v")},
       {"Agent 'a': vertex_project missing for vertex-anthropic provider 'v', skipped"},
       {}},
      {"vertex-anthropic with an empty location",
       {{"v", vertex("proj", "")}},
       {entry("a", "v")},
       {"Agent 'a': vertex_location missing for vertex-anthropic provider 'v', skipped"},
       {}},
      {"the key check comes before the vertex check",
       {{"v", [] {
          // Makes both checks fail at once: the key is emptied and the vertex fields are absent.
          // Only the key warning may appear, which proves the order of the checks in build_agent.
          auto config = vertex(std::nullopt, std::nullopt);
          config.api_key = "";
          return config;
        }()}},
       {entry("a", "v")},
       {"Agent 'a': api_key is empty, skipped"},
       {}},
      {"every provider type has a client, after the key check",
       {{"o", provider(ProviderType::OpenAi, "k")},
        {"g", provider(ProviderType::Google, "k")},
        {"g0", provider(ProviderType::Google, std::nullopt)}},
       {entry("a", "o"), entry("b", "g"), entry("c", "g0")},
       {"Agent 'c': no api_key or api_key_env configured, skipped"},
       {"a:m1", "b:m1"}},
      {"a repeated name that passes replaces the earlier agent",
       {{"claude", anthropic}},
       {entry("a", "claude", "first"), entry("a", "claude", "second")},
       {},
       {"a:second"}},
      {"a repeated name that fails leaves the earlier agent",
       {{"claude", anthropic}},
       {entry("a", "claude", "first"), entry("a", "nope", "second")},
       {"Agent 'a': provider 'nope' not found, skipped"},
       {"a:first"}},
      {"warnings follow the file order",
       {{"claude", anthropic}},
       {entry("z", "x1"), entry("m", "claude"), entry("b", "x2")},
       {"Agent 'z': provider 'x1' not found, skipped", "Agent 'b': provider 'x2' not found, skipped"},
       {"m:m1"}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const AgentSetup setup = init_agents(configuration(c.providers, c.agents), std::nullopt);
    // Compares whole lists in order, so an extra warning fails a case just as a missing one does.
    EXPECT_THAT(setup.warnings, ElementsAreArray(c.warnings));
    EXPECT_THAT(built(setup), ElementsAreArray(c.agents_built));
  }
}

// Follows settings from the configuration into the concrete provider objects. Agents a and b share
// one provider entry, c relies on defaults, and v goes through the vertex provider.
TEST(InitAgents, ProviderClientsGetTheirOwnCopyOfTheSettings) {
  // The surrounding spaces are deliberate: the key is expected to arrive unchanged, without
  // trimming.
  auto anthropic = provider(ProviderType::Anthropic, " raw key ");
  // Three trailing slashes are given, and all of them must be gone in the resulting base URL.
  anthropic.base_url = "http://127.0.0.1:9///";
  // The headers are written with x-b first, yet the checks below expect x-a at index 0, so the
  // client's list is ordered by name.
  anthropic.extra_headers = config::StringMap{{"x-b", "2"}, {"x-a", "1"}};
  auto defaulted = provider(ProviderType::Anthropic, "k");
  auto on_vertex = vertex("proj", "us-east5");
  on_vertex.base_url = "https://proxy.example/v1///";
  auto config = configuration({{"claude", anthropic}, {"plain", defaulted}, {"vertex", on_vertex}},
                              {entry("a", "claude"), entry("b", "claude"), entry("c", "plain"), entry("v", "vertex")});
  // Only the first agent gets the thinking options, since they belong to an agent entry. The retry
  // and role values below belong to the settings for the whole configuration.
  config.agents[0].enable_thinking = true;
  config.agents[0].thinking_effort = config::ThinkingEffort::High;
  config.settings.retry.max_retries_rate_limit = 7;
  config.settings.other_agent_role = config::OtherAgentRole::Assistant;

  const AgentSetup setup = init_agents(config, std::nullopt);
  // Stops here if an agent is missing, because the at() calls below would throw.
  ASSERT_EQ(setup.agents.size(), 4u);

  // The agent holds its client through a base pointer, so the cast both proves which provider type
  // was chosen and gives access to its options. A wrong type gives null and ends the test at the
  // next line.
  const auto* a = dynamic_cast<const llm::anthropic::AnthropicProvider*>(setup.agents.at("a").provider_client.get());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->options().base_url, "http://127.0.0.1:9");
  EXPECT_EQ(a->options().messages.api_key, " raw key ");
  EXPECT_EQ(a->options().messages.agent_name, "a");
  EXPECT_EQ(a->options().messages.model, "m1");
  ASSERT_EQ(a->options().messages.extra_headers.size(), 2u);
  EXPECT_EQ(a->options().messages.extra_headers[0].name, "x-a");
  EXPECT_EQ(a->options().messages.extra_headers[1].value, "2");
  EXPECT_TRUE(a->options().messages.enable_thinking);
  EXPECT_EQ(a->options().messages.thinking_effort, config::ThinkingEffort::High);
  EXPECT_EQ(a->options().messages.retry.max_retries_rate_limit, 7u);
  EXPECT_EQ(a->options().messages.other_agent_role, config::OtherAgentRole::Assistant);

  // Two agents of one provider entry still get a client each.
  EXPECT_NE(setup.agents.at("b").provider_client, setup.agents.at("a").provider_client);

  const auto* c = dynamic_cast<const llm::anthropic::AnthropicProvider*>(setup.agents.at("c").provider_client.get());
  ASSERT_NE(c, nullptr);
  // No base_url was configured for this provider, so the default of the Anthropic client has to
  // appear.
  EXPECT_EQ(c->options().base_url, llm::anthropic::kDefaultBaseUrl);

  const auto* v =
      dynamic_cast<const llm::vertex_anthropic::VertexAnthropicProvider*>(setup.agents.at("v").provider_client.get());
  ASSERT_NE(v, nullptr);
  // The vertex client drops trailing slashes as well but keeps the path: "/v1///" becomes "/v1".
  EXPECT_EQ(v->options().base_url, "https://proxy.example/v1");
  EXPECT_EQ(v->options().messages.api_key, "token");
  EXPECT_EQ(v->options().vertex_project, "proj");
  EXPECT_EQ(v->options().vertex_location, "us-east5");
}

// A project and a home directory of their own, so that the user's real skills stay out.
class InitAgentsOnDisk : public ::testing::Test {
 protected:
  // Writes one skill and one sub-agent definition. Each test decides through its settings and the
  // project argument whether they are discovered.
  void SetUp() override {
    project_.write(".zarn/skills/pdf/SKILL.md", "---\nname: pdf\ndescription: Reads PDF files\n---\nUse pdftotext.\n");
    project_.write(".zarn/agents/reviewer.md", "---\nname: reviewer\ndescription: Reviews diffs\n---\nReview.\n");
  }

  // Returns a fresh configuration on each call, so a test can change its copy freely. Despite the
  // name there are three entries: alice and bob have tools, and quiet has them switched off.
  config::LoadedConfig two_agents() const {
    auto config = configuration({{"claude", provider(ProviderType::Anthropic, "k")}},
                                {entry("alice", "claude"), entry("bob", "claude"), entry("quiet", "claude")});
    // Index 2 is quiet, the third entry above, so the order of that list matters here.
    config.agents[2].tools = false;
    config.rules.allow = {{"read_file", std::nullopt, std::nullopt}};
    config.rules.deny = {{"shell", std::string("rm *"), std::string("never")}};
    config.settings.language = "German";
    config.settings.approval_mode = config::ApprovalMode::AutoEdit;
    return config;
  }

  // Must be declared before home_env_, whose initializer reads its path. Members are destroyed in
  // reverse, so the variable's scope ends before the directory object goes away.
  TempDir home_;
  const ScopedEnv home_env_{"HOME", home_.path().string()};
  TempDir project_;
};

// Each agent must be the sole holder of its own tool set, because that is what allows further
// tools to be added after init_agents returns.
TEST_F(InitAgentsOnDisk, EveryAgentWithToolsEndsWithActivateSkillAndHoldsItsSetAlone) {
  const AgentSetup setup = init_agents(two_agents(), project_.path());

  ASSERT_EQ(setup.skills.size(), 1u);
  EXPECT_TRUE(setup.sub_agents.empty());  // sub_agent_enabled is off by default
  for (const char* name : {"alice", "bob"}) {
    SCOPED_TRACE(name);
    const Agent& agent = setup.agents.at(name);
    ASSERT_FALSE(agent.tool_set->definitions.empty());
    // The skill tool is expected at the end of the list. With skills disabled, a later test finds
    // fetch_url in that last place instead.
    EXPECT_EQ(agent.tool_set->definitions.back().name, "activate_skill");
    EXPECT_EQ(agent.tool_set->definitions.size(), 8u);
    // A count of one shows that neither the setup code nor another agent kept a reference to the
    // set.
    EXPECT_EQ(agent.tool_set.use_count(), 1);
    EXPECT_EQ(agent.workspace_root, project_.path().string());
    ASSERT_TRUE(agent.skills_prompt.has_value());
    EXPECT_THAT(*agent.skills_prompt, ::testing::HasSubstr("<skill name=\"pdf\""));
    // quiet has no tools but still receives the skills block, since the block depends on the
    // discovered skills and not on the tools switch.
    EXPECT_EQ(agent.skills_prompt, setup.agents.at("quiet").skills_prompt);
    EXPECT_FALSE(agent.sub_agents_prompt.has_value());
  }
  EXPECT_NE(setup.agents.at("alice").tool_set, setup.agents.at("bob").tool_set);
  // Reading through the pointer also shows that the set exists: switching tools off gives an empty
  // set, not a null one.
  EXPECT_TRUE(setup.agents.at("quiet").tool_set->definitions.empty());
  EXPECT_EQ(setup.agents.at("quiet").tool_set.use_count(), 1);
}

TEST_F(InitAgentsOnDisk, AgentsCarryTheSharedSettingsAndOneSessionMemory) {
  // The configuration is a temporary that is gone after this line, so the values checked below
  // must be the agents' own copies.
  const AgentSetup setup = init_agents(two_agents(), project_.path());
  const Agent& alice = setup.agents.at("alice");

  EXPECT_EQ(alice.language, "German");
  EXPECT_EQ(alice.approval_mode, config::ApprovalMode::AutoEdit);
  ASSERT_EQ(alice.rules.deny.size(), 1u);
  EXPECT_EQ(alice.rules.deny[0].pattern, "rm *");
  ASSERT_EQ(alice.rules.allow.size(), 1u);
  EXPECT_TRUE(alice.rules.ask.empty());

  // One memory for all three agents, and the call kept no reference of its own.
  for (const auto& [name, agent] : setup.agents) EXPECT_EQ(agent.session_approvals, alice.session_approvals);
  // Three agents hold one reference each. A fourth would mean that init_agents left its own
  // behind.
  EXPECT_EQ(alice.session_approvals.use_count(), 3);
  // Written through bob and read through alice, so the test covers the shared content as well as
  // the equal pointers.
  remember_session_approval(*setup.agents.at("bob").session_approvals, "shell:git status");
  EXPECT_TRUE(session_approval_contains(*alice.session_approvals, "shell:git status"));
}

// Turns one kind of discovery off and the other on, which shows that the two switches work
// independently although the project holds definitions for both.
TEST_F(InitAgentsOnDisk, SkillsDisabledLeavesOnlyTheSubAgentsBlock) {
  auto config = two_agents();
  config.skills.enabled = false;
  config.settings.sub_agent_enabled = true;
  const AgentSetup setup = init_agents(config, project_.path());

  EXPECT_TRUE(setup.skills.empty());
  ASSERT_EQ(setup.sub_agents.size(), 1u);
  for (const auto& [name, agent] : setup.agents) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(agent.skills_prompt.has_value());
    // Compares the complete block, which pins the line breaks: one before each entry, one before
    // the closing tag and none at the end.
    EXPECT_EQ(agent.sub_agents_prompt, "<available-sub-agents>\n  <agent name=\"reviewer\">Reviews diffs</agent>\n"
                                       "</available-sub-agents>");
  }
  // Without skills the activate_skill tool is not added, so the last built-in tool is now
  // fetch_url.
  EXPECT_EQ(setup.agents.at("alice").tool_set->definitions.back().name, "fetch_url");
}

TEST_F(InitAgentsOnDisk, WithoutAProjectDirectoryThereAreNoToolsSkillsOrWorkspace) {
  auto config = two_agents();
  // Sub-agents are switched on so that their absence below can only come from the missing project
  // directory.
  config.settings.sub_agent_enabled = true;
  const AgentSetup setup = init_agents(config, std::nullopt);

  EXPECT_TRUE(setup.skills.empty());
  EXPECT_TRUE(setup.sub_agents.empty());
  for (const auto& [name, agent] : setup.agents) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(agent.tool_set->definitions.empty());
    EXPECT_TRUE(agent.workspace_root.empty());
    EXPECT_FALSE(agent.skills_prompt.has_value());
  }
}

TEST(ProviderKeyVariables, EachApiKeyEnvOnceInProviderOrder) {
  // Each row is a separate case: a and d name the same variable, b names none, c has a literal key
  // as well as a variable, and e names an empty one.
  const config::ProviderMap providers = {
      {"a", provider(ProviderType::Anthropic, std::nullopt, "ZARN_A")},
      {"b", provider(ProviderType::Anthropic, "k")},
      {"c", provider(ProviderType::Anthropic, "literal", "ZARN_BOTH")},
      {"d", provider(ProviderType::VertexAnthropic, std::nullopt, "ZARN_A")},
      {"e", provider(ProviderType::Google, std::nullopt, "")},
      {"f", provider(ProviderType::OpenAi, std::nullopt, "ZARN_F")},
  };
  // ZARN_A appears once, at its first position. ZARN_BOTH is listed although the literal key of c
  // takes precedence, because the variable could still reach a child process.
  EXPECT_THAT(provider_key_variables(providers), ElementsAre("ZARN_A", "ZARN_BOTH", "ZARN_F"));
  EXPECT_TRUE(provider_key_variables({}).empty());
}

// The key a provider read from the environment stays out of every agent's shell, and so does the
// key of a provider no agent uses.
TEST_F(InitAgentsOnDisk, ShellCommandsDoNotInheritTheKeyVariables) {
  // The three variables play different parts: one is read for the agents' key, one belongs to a
  // provider without agents, and one is unrelated and must stay visible to the shell.
  const ScopedEnv used("ZARN_INIT_TEST_SHELL_KEY", "sk-init-used");
  const ScopedEnv unused("ZARN_INIT_TEST_UNUSED_KEY", "sk-init-unused");
  const ScopedEnv kept("ZARN_INIT_TEST_KEPT", "kept");
  auto config = two_agents();
  // Replaces the literal key from two_agents(), so that the agents depend on the environment
  // variable.
  config.providers = {{"claude", provider(ProviderType::Anthropic, std::nullopt, "ZARN_INIT_TEST_SHELL_KEY")},
                      {"spare", provider(ProviderType::Anthropic, std::nullopt, "ZARN_INIT_TEST_UNUSED_KEY")}};
  const AgentSetup setup = init_agents(config, project_.path());
  // The streamed text is evaluated only when the assertion fails, that is, when there is a first
  // warning to show.
  ASSERT_TRUE(setup.warnings.empty()) << setup.warnings.front();

  for (const char* name : {"alice", "bob"}) {
    SCOPED_TRACE(name);
    // quiet is left out of the loop because it has no tools, and so no shell to look up.
    const tools::Tool* shell = tools::find_tool(*setup.agents.at(name).tool_set, "shell");
    ASSERT_NE(shell, nullptr);
    // Running env prints the environment the child received, which checks the real effect and not
    // just the list of names.
    const auto result = tools::testing::call_tool(*shell, tools::testing::args({{"command", "env"}}));
    ASSERT_TRUE(result) << result.error().message();
    // The name and the value are checked separately, so a key that shows up under another variable
    // would be noticed too.
    EXPECT_THAT(result->content, ::testing::Not(::testing::HasSubstr("ZARN_INIT_TEST_SHELL_KEY")));
    EXPECT_THAT(result->content, ::testing::Not(::testing::HasSubstr("sk-init-used")));
    EXPECT_THAT(result->content, ::testing::Not(::testing::HasSubstr("ZARN_INIT_TEST_UNUSED_KEY")));
    // Guards the checks above: they would also pass on empty output, so an ordinary variable has
    // to come through.
    EXPECT_THAT(result->content, ::testing::HasSubstr("ZARN_INIT_TEST_KEPT=kept"));
  }
}

TEST(SkillsPrompt, ListsEachSkillWithForwardSlashesAndNoFinalLineBreak) {
  // The first location uses backslashes and the second forward slashes. Both must appear with
  // forward slashes, whatever the platform running the test.
  const std::vector<skill::Skill> skills = {
      {"pdf", "Reads <PDF> files", "C:\\work\\.zarn\\skills\\pdf\\SKILL.md", "C:\\work\\.zarn\\skills\\pdf", {}, {}},
      {"review", "Reviews code", "/p/.zarn/skills/review/SKILL.md", "/p/.zarn/skills/review", {}, {}},
  };
  // Spelled out again because the constant in init.cpp has internal linkage. An edit to the intro
  // therefore has to be made in both places.
  const std::string intro =
      "The following skills provide specialized instructions for specific tasks.\n"
      "When a task matches a skill's description, call the activate_skill tool with the skill's name to load its "
      "full instructions.\n\n<available-skills>\n";
  // Pins the length of the copy itself, so a slip made while editing this literal shows up here,
  // before the comparison of the whole block.
  ASSERT_EQ(intro.size(), 219u);
  // The description is inserted as written, so <PDF> keeps its angle brackets. The text ends
  // directly after the closing tag, without a line break.
  EXPECT_EQ(build_skills_prompt(skills),
            intro +
                "  <skill name=\"pdf\" location=\"C:/work/.zarn/skills/pdf/SKILL.md\">\n    Reads <PDF> files\n"
                "  </skill>\n"
                "  <skill name=\"review\" location=\"/p/.zarn/skills/review/SKILL.md\">\n    Reviews code\n"
                "  </skill>\n"
                "</available-skills>");
  // An empty list gives no block at all, not an empty pair of tags, so an agent's prompt field
  // stays absent.
  EXPECT_FALSE(build_skills_prompt({}).has_value());
  EXPECT_FALSE(build_sub_agents_prompt({}).has_value());
}

}  // namespace
}  // namespace zarn::core::agent
