/*
 * Checks the prompt text and the start of a turn, from the date line up to a run that fails. The
 * lower tests compare exact strings with TZ and the clock fixed; the ProjectPrompt tests build an
 * agent from real files in temporary directories; the last ones start runs, with a scripted
 * provider or a refused connection, and read the events until they end. Environment variables and
 * the current directory belong to the whole process, so the tests that change them do so for a
 * limited scope.
 */
#include "core/agent/prepare.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "config/instructions.hpp"
#include "core/agent/history_view_test_support.hpp"
#include "core/agent/scripted_run_test_support.hpp"
#include "core/skill/project_and_home_test_support.hpp"
#include "llm/message_test_support.hpp"
#include "support/temp_dir.hpp"

namespace zarn::core::agent {
namespace {

namespace stdfs = std::filesystem;
using test::ScopedEnv;
using zarn::test::TempDir;
using ::testing::ContainsRegex;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// 2026-12-14 11:30:00 UTC, a Monday.
const std::chrono::system_clock::time_point kMondayNoonish =
    std::chrono::sys_days{std::chrono::year{2026} / 12 / 14} + std::chrono::hours{11} + std::chrono::minutes{30};

// Written out in full instead of taken from the templates, so a change of wording there fails
// here. The names and the model must agree with plain_agent.
const std::string kIdentityStart =
    "You are Agent alice, powered by the m1 model.\nYour agent name in this conversation is \"alice\".\nYou are "
    "participating in a multi-agent conversation hosted by zarn-cli.\nzarn-cli is a multi-AI-agent collaborative CLI "
    "tool where users chat with multiple LLMs simultaneously in one terminal.\nTo help the user modify zarn "
    "configuration, run `zarn config help` to get the full configuration manual.\nOther agents in this conversation "
    "are DIFFERENT AI models, not you. Their messages are prefixed with [agent_name] in the content. User messages "
    "are prefixed with [user].\nRespond as yourself — do not role-play or impersonate other agents.\nCurrent date: ";

// An agent built by hand, without init_agents. A null tool set is replaced by an empty one, so
// agent_has_tools sees a set without definitions; the empty workspace root keeps the memory
// section out of the prompt.
Agent plain_agent(std::string workspace_root = "", std::shared_ptr<tools::ToolSet> tool_set = nullptr) {
  Agent agent;
  agent.config.name = "alice";
  agent.config.display_name = "Agent alice";
  agent.config.model = "m1";
  agent.config.color = "magenta";
  agent.workspace_root = std::move(workspace_root);
  agent.tool_set = tool_set ? std::move(tool_set) : std::make_shared<tools::ToolSet>();
  agent.session_approvals = make_session_approvals();
  return agent;
}

// Tools that would answer "ok" if called. The tests here look at their names and at whether any
// exist, and no run gets as far as calling one.
std::shared_ptr<tools::ToolSet> scripted_tools(std::initializer_list<const char*> names) {
  auto set = std::make_shared<tools::ToolSet>();
  for (const char* name : names) {
    testing::add_tool(*set, std::make_unique<testing::ScriptedTool>(name, false, [](const auto&, const auto&) {
                        return testing::respond("ok");
                      }));
  }
  return set;
}

TEST(LocalDateLine, FollowsTzAtEveryCallWithEnglishWeekdays) {
  struct Case {
    const char* tz;
    std::chrono::system_clock::time_point when;
    const char* line;
  };
  // POSIX zone strings count westward: JST-9 is nine hours ahead of UTC, so 11:30 becomes 20:30
  // and prints 20:00. EST5 turns 03:30 into 22:30 of the day before, which must also move the
  // weekday back. Kolkata is 5:30 ahead, so 11:50 becomes 17:20; cutting the minutes before the
  // shift would give 16:00. The last case, at 00:59, shows that minutes are cut and not rounded,
  // and that fields are padded with zeros.
  const std::vector<Case> cases = {
      {"UTC0", kMondayNoonish, "2026-12-14 11:00 (Monday)"},
      {"JST-9", kMondayNoonish, "2026-12-14 20:00 (Monday)"},
      {"EST5", kMondayNoonish - std::chrono::hours{8}, "2026-12-13 22:00 (Sunday)"},
      {"Asia/Kolkata", kMondayNoonish + std::chrono::minutes{20}, "2026-12-14 17:00 (Monday)"},
      {"UTC0", kMondayNoonish + std::chrono::days{4}, "2026-12-18 11:00 (Friday)"},
      {"UTC0", std::chrono::sys_days{std::chrono::year{2027} / 1 / 2} + std::chrono::minutes{59},
       "2027-01-02 00:00 (Saturday)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    // The zone changes while the process runs, so a zone remembered from an earlier case would
    // show up as a wrong hour.
    const ScopedEnv tz("TZ", c.tz);
    EXPECT_EQ(local_date_line(c.when), c.line);
  }
}

// One row of the table below. An absent optional and a present but empty value are different
// inputs, and several rows exist to show whether they give different text.
struct IdentityCase {
  const char* title;
  std::optional<std::string> language;
  std::optional<std::string> system_prompt;
  std::optional<std::vector<OtherAgent>> other_agents;
  std::optional<std::vector<std::string>> whisper_targets;
  std::string tail;  // what follows "Current date: "
};

TEST(IdentityBlock, AddsLanguageOthersWhisperAndCustomPromptInOrder) {
  // Keeps the expected date independent of the machine's zone.
  const ScopedEnv tz("TZ", "UTC0");
  const std::string date = "2026-12-14 11:00 (Monday)";
  const std::string language =
      "\nAlways respond in German. Use German for all explanations, comments, and communications with the user. "
      "Technical terms and code identifiers should remain in their original form.";
  const std::string others =
      "\nYou can ask another agent to respond by writing @name (with spaces before and after, e.g. \" @opus \").\n"
      "Only use @name when you need that agent to reply — do NOT use @ when merely mentioning an agent by name.\n"
      "Other agents: [bob] Bob B., [carol] Carol.";
  const std::string scope =
      "Everything in this conversation round — your response, tool calls, and tool results — is part of this whisper "
      "and only visible to whisper group members.";
  const std::string private_whisper =
      "\nYou are in a private whisper conversation with the user. Other agents cannot see this conversation.\n" + scope +
      "\nIMPORTANT: In subsequent non-whisper (normal) messages, you must NEVER reveal, reference, quote, or summarize "
      "any content from whisper conversations. Treat all whisper content as strictly confidential. However, if the "
      "user starts another whisper with you, you may freely reference previous whisper content with them.";
  // The group text names the members twice, in the opening sentence and in the secrecy paragraph,
  // and both must show the same list.
  const auto group_whisper = [&](const std::string& group) {
    return "\nYou are in a private whisper conversation with the user and " + group +
           ". Agents outside this group cannot see the conversation content.\n" + scope +
           "\nIMPORTANT: In subsequent non-whisper (normal) messages, you must NEVER reveal, reference, quote, or "
           "summarize any content from whisper conversations. Treat all whisper content as strictly confidential. "
           "However, if the same whisper group (" +
           group + ") reconvenes, you may freely reference previous whisper content within that group.";
  };
  // The order matters: the expected text lists bob before carol.
  const std::vector<OtherAgent> bob_carol = {{"bob", "Bob B."}, {"carol", "Carol"}};
  using Targets = std::vector<std::string>;

  // The rows add one input at a time, then combine them. Targets carol, alice, bob must come out
  // as "@carol, @bob": the agent is dropped and the given order kept, not sorted. "Alice" differs
  // from "alice" in case, so it counts as another member and selects the group text. With alice as
  // the only target there is no members line even when other agents are given, because the private
  // text is returned before that line is considered.
  const std::vector<IdentityCase> cases = {
      {"nothing more: ends with the date", {}, {}, {}, {}, date},
      {"language", "German", {}, {}, {}, date + language},
      {"an empty custom prompt adds nothing", {}, "", {}, {}, date},
      {"custom prompt after a blank line", {}, "Be brief.", {}, {}, date + "\n\nBe brief."},
      {"other agents", {}, {}, bob_carol, {}, date + others},
      {"an empty list of other agents is no list", {}, {}, std::vector<OtherAgent>{}, {}, date},
      {"a whisper to the agent alone", {}, {}, {}, Targets{"alice"}, date + private_whisper},
      {"a whisper to the agent alone, others given: no members line", {}, {}, bob_carol, Targets{"alice"},
       date + others + private_whisper},
      {"a group whisper without other agents has no members line", {}, {}, {}, Targets{"alice", "bob"},
       date + group_whisper("@bob")},
      {"a group whisper with other agents ends with the members line", {}, {}, bob_carol,
       Targets{"carol", "alice", "bob"},
       date + others + group_whisper("@carol, @bob") +
           "\nIn this whisper group, you may only @mention group members: @carol, @bob. Mentions of agents outside "
           "the group will be ignored."},
      {"the name comparison is exact", {}, {}, {}, Targets{"Alice"}, date + group_whisper("@Alice")},
      {"everything, custom prompt last", "German", "Be brief.", bob_carol, Targets{"alice"},
       date + language + others + private_whisper + "\n\nBe brief."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    Agent agent = plain_agent();
    agent.language = c.language;
    agent.config.system_prompt = c.system_prompt;
    const TurnPromptInputs inputs{.other_agents = c.other_agents, .whisper_targets = c.whisper_targets,
                                  .now = kMondayNoonish};
    // Comparing the whole string also catches a stray line break or a paragraph in the wrong
    // place, which a substring check would miss.
    EXPECT_EQ(build_identity_block(agent, inputs), kIdentityStart + c.tail);
  }
}

TEST(SystemPrompt, PartsAppearOnlyWhenPresent) {
  const ScopedEnv tz("TZ", "UTC0");
  const std::string identity = kIdentityStart + "2026-12-14 11:00 (Monday)";
  TempDir workspace;
  // The index exists but is empty, so the section has a file to read and still nothing to show.
  workspace.write(".zarn/memory/MEMORY.md", "");

  Agent bare = plain_agent();
  // Empty workspace, no tools and no blocks: the identity block stands alone, with no separator
  // before it.
  EXPECT_EQ(build_system_prompt(bare, {.now = kMondayNoonish}), identity);
  // Empty instructions still produce the tags around an empty line, unlike the skills and
  // sub-agents blocks, which are dropped when empty.
  EXPECT_EQ(build_system_prompt(bare, {.project_instructions = "", .now = kMondayNoonish}),
            "<project-instructions>\n\n</project-instructions>\n\n" + identity);

  // Without tools and with an empty index nothing of the memory is left.
  Agent no_tools = plain_agent(workspace.path().string());
  EXPECT_EQ(build_system_prompt(no_tools, {.now = kMondayNoonish}), identity);
  // The directory is made although the prompt shows nothing of the memory; the side effect does
  // not depend on having tools.
  EXPECT_TRUE(stdfs::is_directory(workspace / ".zarn/memory/agents/alice"));

  // An agent switched to no tools gets no memory prompt even when its set holds some.
  Agent switched_off = plain_agent(workspace.path().string(), scripted_tools({"read_file"}));
  // The set still holds read_file, so this reaches the setting itself and not the check for an
  // empty set.
  switched_off.config.tools = false;
  EXPECT_EQ(build_system_prompt(switched_off, {.now = kMondayNoonish}), identity);

  Agent blocks = plain_agent();
  blocks.skills_prompt = "<available-skills>\n</available-skills>";
  blocks.sub_agents_prompt = "<available-sub-agents>\n</available-sub-agents>";
  // Fixes the order of the blocks: instructions, skills, sub-agents, identity, with one blank line
  // between neighbours.
  EXPECT_EQ(build_system_prompt(blocks, {.project_instructions = "Tabs.", .now = kMondayNoonish}),
            "<project-instructions>\nTabs.\n</project-instructions>\n\n<available-skills>\n</available-skills>\n\n"
            "<available-sub-agents>\n</available-sub-agents>\n\n" +
                identity);
  // One block is emptied and the other removed, to show that both count as missing and leave no
  // extra blank lines.
  blocks.skills_prompt = "";
  blocks.sub_agents_prompt.reset();
  EXPECT_EQ(build_system_prompt(blocks, {.now = kMondayNoonish}), identity);
}

TEST(SystemPrompt, EmptyWorkspaceRootCreatesNothingEvenWithTools) {
  TempDir cwd;
  const stdfs::path before = stdfs::current_path();
  // A relative path made from an empty root would land in the current directory, so the test moves
  // to an empty one where a stray .zarn would be noticed.
  stdfs::current_path(cwd.path());
  const auto prompt = build_system_prompt(plain_agent("", scripted_tools({"read_file"})), {});
  // Restored before the assertions, because a failed ASSERT leaves the test at once and would keep
  // later tests in the temporary directory.
  stdfs::current_path(before);

  ASSERT_TRUE(prompt.has_value());
  EXPECT_THAT(*prompt, Not(HasSubstr("# Memory")));
  EXPECT_FALSE(stdfs::exists(cwd / ".zarn"));
}

// A real project: AGENTS.md, one skill and memory indexes, the agent built by init_agents.
class ProjectPrompt : public ::testing::Test {
 protected:
  void SetUp() override {
    project_.write("AGENTS.md", "Use tabs.\n");
    project_.write(".zarn/skills/pdf/SKILL.md", "---\nname: pdf\ndescription: Reads PDF files\n---\nUse pdftotext.\n");
    // The line ends with a carriage return and a line feed; the test below expects the entry in
    // the prompt without either of them.
    project_.write(".zarn/memory/MEMORY.md", "- [Prefs](prefs.md) — likes tabs\r\n");
  }

  // Builds the agent afresh from the files on disk, so a test that changes what init_agents reads
  // must do so before calling this. The fixture files must load without warnings.
  Agent agent() const {
    config::LoadedConfig config;
    config.providers["claude"].type = config::ProviderType::Anthropic;
    config.providers["claude"].api_key = "k";
    config::AgentConfig entry;
    entry.name = "alice";
    entry.display_name = "Agent alice";
    entry.provider = "claude";
    entry.model = "m1";
    config.agents.push_back(entry);
    AgentSetup setup = init_agents(config, project_.path());
    EXPECT_TRUE(setup.warnings.empty());
    // Moves the agent out of the local setup, which ends with this function; at() throws if
    // init_agents left alice out.
    return std::move(setup.agents.at("alice"));
  }

  // Declaration order matters: the variable below takes its value from this directory, so the
  // directory must be constructed first, and being destroyed in reverse order it outlives the
  // variable. Pointing HOME at an empty directory keeps the user's own files out of the expected
  // text.
  TempDir home_;
  const ScopedEnv home_env_{"HOME", home_.path().string()};
  // Nine hours ahead of UTC, so 11:30 UTC shows as 20:00 in the prompts of these tests.
  const ScopedEnv tz_{"TZ", "JST-9"};
  TempDir project_;
};

TEST_F(ProjectPrompt, BeginsWithTheInstructionsAndHoldsSkillsMemoryAndIdentity) {
  const Agent alice = agent();
  // Taken from the real reader, because its text may hold more than the bare file; the check below
  // therefore looks at the end alone.
  const auto instructions = config::read_project_instructions(project_.path()).text;
  ASSERT_TRUE(instructions.has_value());
  ASSERT_THAT(*instructions, EndsWith("Use tabs.\n"));
  ASSERT_TRUE(alice.skills_prompt.has_value());

  const auto prompt = build_system_prompt(alice, {.project_instructions = instructions, .now = kMondayNoonish});
  ASSERT_TRUE(prompt.has_value());
  // One prefix covers the instructions, the skills block and the memory heading, so nothing may
  // come between them.
  EXPECT_THAT(*prompt, StartsWith("<project-instructions>\n" + *instructions + "\n</project-instructions>\n\n" +
                                  *alice.skills_prompt + "\n\n# Memory\n\n"));
  EXPECT_THAT(*prompt, HasSubstr("<skill name=\"pdf\" location=\"" + project_.path().string() +
                                 "/.zarn/skills/pdf/SKILL.md\">\n    Reads PDF files\n"));
  EXPECT_THAT(*prompt, HasSubstr("`.zarn/memory/agents/alice/`"));
  // The placeholder in the memory text must have been replaced by the agent's name, as the path
  // checked above shows.
  EXPECT_THAT(*prompt, Not(HasSubstr("{{agent_name}}")));
  // Ties the end of the global index to the start of the identity block, with one blank line and
  // no personal section between them.
  EXPECT_THAT(*prompt, HasSubstr("\n\n## Global Memory\n\n- [Prefs](prefs.md) — likes tabs\n\n" + kIdentityStart));
  // Without a language, other agents, a whisper or a custom prompt, the date is the last thing in
  // the prompt.
  EXPECT_THAT(*prompt, EndsWith("Current date: 2026-12-14 20:00 (Monday)"));
  EXPECT_TRUE(stdfs::is_directory(project_ / ".zarn/memory/agents/alice"));

  // The clock of the turn itself gives the same shape.
  const auto now_prompt = build_system_prompt(alice, {.project_instructions = instructions});
  ASSERT_TRUE(now_prompt.has_value());
  // The time is not known in advance here, so the pattern checks digits, the zero minutes and an
  // English weekday, up to the end of the text.
  EXPECT_THAT(*now_prompt, ContainsRegex("\nCurrent date: [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:00 "
                                         "\\((Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday)\\)$"));
}

TEST_F(ProjectPrompt, ReadsThePersonalIndexAnewAtEveryTurnWithItsLimitNotice) {
  // The same agent object serves both prompts, so the difference between them can come only from
  // the file written in between.
  const Agent alice = agent();
  const auto first = build_system_prompt(alice, {.now = kMondayNoonish});
  ASSERT_TRUE(first.has_value());
  // No personal index has been written yet, so its heading must be missing too.
  EXPECT_THAT(*first, Not(HasSubstr("## Your Memory")));

  std::string lines;
  for (int i = 1; i <= 201; ++i) lines += "- line " + std::to_string(i) + "\n";
  project_.write(".zarn/memory/agents/alice/MEMORY.md", lines);
  const auto second = build_system_prompt(alice, {.now = kMondayNoonish});
  ASSERT_TRUE(second.has_value());
  EXPECT_THAT(*second, HasSubstr("\n\n## Your Memory\n\n- line 1\n"));
  // The notice closes the personal section, and the identity block follows straight after it.
  EXPECT_THAT(*second, HasSubstr("- line 200\n\n⚠ MEMORY.md is 201 lines (limit: 200). Only part of it was loaded.\n\n" +
                                 kIdentityStart));
  EXPECT_THAT(*second, Not(HasSubstr("- line 201")));
}

// Sets values that can be recognised in the agent and the inputs, then looks for each of them in
// the result. No run is started.
TEST(PrepareTurnInputs, SystemMessageFirstThenTheAgentsViewAndCopiesOfTheAgent) {
  Agent agent = plain_agent("/w", scripted_tools({"read_file"}));
  agent.config.sampling.emplace().temperature = 0.5;
  agent.rules.allow = {{"glob", std::nullopt, std::nullopt}};
  agent.approval_mode = config::ApprovalMode::FullAuto;
  // The first message is a whisper that does not include alice, so her view must hide its text but
  // keep its place; the second is open to her.
  const std::vector<llm::ChatMessage> history = {
      llm::with_whisper_targets(testing::user("secret"), {"bob"}),
      testing::user("hello"),
  };

  RunInputs inputs = prepare_turn_inputs(agent, history, {.whisper_targets = std::vector<std::string>{"alice"}},
                                         std::vector<std::string>{"shell"});

  // The system message, the placeholder for the whisper and the open message.
  ASSERT_EQ(inputs.conversation.size(), 3u);
  EXPECT_EQ(inputs.conversation[0].role, llm::MessageRole::System);
  EXPECT_THAT(inputs.conversation[0].content, HasSubstr("You are in a private whisper conversation with the user."));
  // The system message speaks for no agent, so the name stays unset.
  EXPECT_FALSE(inputs.conversation[0].agent_name.has_value());
  EXPECT_EQ(inputs.conversation[1].content, "[Whisper to bob]");
  // The view still tells alice that a whisper took place and to whom, but not what it said.
  EXPECT_EQ(inputs.conversation[2].content, "hello");
  // The run's view holds the history's text itself, not a copy of it.
  EXPECT_EQ(inputs.conversation[2].content.data(), history[1].content.data());
  // The text was replaced in the view alone; the caller's history keeps the original for the
  // agents that may read it.
  EXPECT_EQ(history[0].content, "secret");
  EXPECT_EQ(inputs.whisper_targets, std::vector<std::string>{"alice"});
  EXPECT_EQ(inputs.excluded_tools, std::vector<std::string>{"shell"});
  // Pins the value of kDefaultMaxToolRounds, since the agent sets none of its own.
  EXPECT_EQ(inputs.max_tool_rounds, 25u);
  EXPECT_EQ(inputs.sampling.temperature, 0.5);
  EXPECT_EQ(inputs.agent_name, "alice");
  EXPECT_EQ(inputs.workspace_root, "/w");
  EXPECT_EQ(inputs.rules.allow.size(), 1u);
  EXPECT_EQ(inputs.approval_mode, config::ApprovalMode::FullAuto);
  // Compares pointers: the run must use the agent's own tool set and, below, its own approvals, so
  // that approvals are shared between the two and not split into copies.
  EXPECT_EQ(inputs.tools, agent.tool_set);
  EXPECT_EQ(inputs.session_approvals, agent.session_approvals);
}

TEST(SpawnAgentTurn, RunStartedComesFirstAndTheProviderSeesThePreparedTurn) {
  // A single scripted reply that fails, so the run makes one request and ends without calling
  // tools.
  auto provider = std::make_shared<testing::ScriptedProvider>(
      std::vector<testing::ScriptedReply>{{.failure = llm::LlmError::api("boom")}});
  Agent agent = plain_agent("", scripted_tools({"read_file", "shell", "glob"}));
  agent.provider_client = provider;
  const std::vector<llm::ChatMessage> history = {testing::user("hi")};

  EventReceiver events =
      spawn_agent_turn(agent, history, "Tabs.", std::vector<OtherAgent>{{"bob", "Bob"}}, std::nullopt,
                       std::vector<std::string>{"shell"});
  // Reads until the channel ends, so the checks below see the complete run and the provider has
  // already recorded its request.
  const testing::RunLog log = testing::drain(events);

  ASSERT_TRUE(log.ended);
  // Exactly RunStarted and the error: the failed request must add no other event.
  ASSERT_EQ(log.events.size(), 2u);
  const auto* started = std::get_if<RunStarted>(&log.events[0]);
  ASSERT_NE(started, nullptr);
  EXPECT_EQ(started->agent_name, "alice");
  EXPECT_EQ(started->display_name, "Agent alice");
  EXPECT_EQ(started->color, "magenta");
  ASSERT_TRUE(std::holds_alternative<TurnError>(log.events[1]));

  const auto requests = provider->requests();
  ASSERT_EQ(requests.size(), 1u);
  // shell is gone from the middle of the list and the other two keep their order, so a hidden tool
  // is not offered to the model at all.
  EXPECT_EQ(requests[0].tool_names, (std::vector<std::string>{"read_file", "glob"}));
  // The system prompt and the one message of the history.
  ASSERT_EQ(requests[0].messages.size(), 2u);
  EXPECT_THAT(requests[0].messages[0].content, StartsWith("<project-instructions>\nTabs.\n</project-instructions>"));
  EXPECT_THAT(requests[0].messages[0].content, HasSubstr("Other agents: [bob] Bob."));
  EXPECT_EQ(requests[0].messages[1].content, "hi");
}

// A port nothing listens on: bound once by us, then closed.
std::uint16_t closed_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed port asks the kernel to choose a free one, so no number is fixed in the test.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Reads back the port the kernel chose. length must hold the size of the buffer on entry, since
  // the call reads it before writing the real size.
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(fd);
  // The kernel stores the port in network byte order. listen was not called on the socket, so it
  // accepted no connection even while open.
  return ntohs(address.sin_port);
}

// Goes through init_agents and a real provider client instead of the scripted one, to show that a
// failure to connect arrives as an event after RunStarted and not as an exception from
// spawn_agent_turn.
TEST(SpawnAgentTurn, AProviderThatCannotConnectStillReportsRunStartedFirst) {
  config::LoadedConfig config;
  auto& claude = config.providers["claude"];
  claude.type = config::ProviderType::Anthropic;
  claude.api_key = "k";
  claude.base_url = "http://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/";
  // With no retries the first refused connection ends the run, so the test does not sit through
  // waiting times.
  config.settings.retry.max_retries_rate_limit = 0;
  config.settings.retry.max_retries_server_error = 0;
  config.settings.retry.request_timeout_secs = 5;
  config::AgentConfig entry;
  entry.name = "alice";
  entry.display_name = "Alice";
  entry.provider = "claude";
  entry.color = "green";
  config.agents.push_back(entry);
  const AgentSetup setup = init_agents(config, std::nullopt);
  ASSERT_EQ(setup.agents.count("alice"), 1u);

  // The history is empty, so the conversation consists of the system message alone.
  EventReceiver events = spawn_agent_turn(setup.agents.at("alice"), {}, std::nullopt, std::nullopt, std::nullopt,
                                          std::nullopt);
  const testing::RunLog log = testing::drain(events);

  ASSERT_TRUE(log.ended);
  // A lower bound only: the test fixes the first and the last event and leaves room for others
  // between them.
  ASSERT_GE(log.events.size(), 2u);
  const auto* started = std::get_if<RunStarted>(&log.events.front());
  ASSERT_NE(started, nullptr);
  EXPECT_EQ(started->display_name, "Alice");
  EXPECT_EQ(started->color, "green");
  // The error must be the last event, since the caller reads the channel until it closes and takes
  // the final event as the outcome.
  const auto* error = std::get_if<TurnError>(&log.events.back());
  ASSERT_NE(error, nullptr);
  EXPECT_THAT(error->message, StartsWith("network error"));
}

}  // namespace
}  // namespace zarn::core::agent
