/*
 * Runs the naming helpers, both wizards and the `zarn config` dispatcher without a terminal. A
 * ScriptedPrompter hands out prepared answers in order and keeps the questions in `asked`, while a
 * RecordingConsole collects the output. Model listings come from a loopback server, or are ruled
 * out by an unset key variable. Tests of whole commands point HOME at a temporary directory, which
 * keeps the real user file out of play. Scripts and `asked` indexes follow the order of the
 * wizards' questions, so adding or moving a question means changing both.
 */
#include "cli/config_cmd/agent_wizard.hpp"

#include <gtest/gtest.h>

#include "cli/config_cmd/error.hpp"
#include "cli/config_cmd/mod.hpp"
#include "cli/config_cmd/project_wizard.hpp"
#include "cli/config_cmd/scripted_prompter_test_support.hpp"
#include "llm/provider_factory.hpp"
#include "support/loopback_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace zarn::cli::config_cmd {
namespace {

using testing::Answer;
using testing::Interrupt;
using testing::RecordingConsole;
using testing::ScriptedPrompter;

// The suffix is the lowest free number from 2 up: with gpt and gpt-3 taken the result is gpt-2,
// not gpt-4. Names compare by exact case, so Gpt is free while gpt is taken.
TEST(Naming, UniqueAndDefaultNames) {
  struct Row {
    std::string base;
    std::vector<std::string> taken;
    std::string expected;
  };
  const std::vector<Row> unique{
      {"gpt", {}, "gpt"},
      {"gpt", {"gpt"}, "gpt-2"},
      {"gpt", {"gpt", "gpt-2"}, "gpt-3"},
      {"gpt", {"gpt", "gpt-3"}, "gpt-2"},
      {"openai-compatible", {"openai-compatible", "openai-compatible-2"}, "openai-compatible-3"},
      {"Gpt", {"gpt"}, "Gpt"},
  };
  for (const auto& row : unique) EXPECT_EQ(unique_name(row.base, row.taken), row.expected) << row.base;

  // The default is the model name up to its first hyphen, then made unique: gpt-5.5 is cut to gpt,
  // and with gpt and gpt-2 taken it becomes gpt-3. A name without a hyphen stays whole, and a
  // leading hyphen leaves nothing.
  const std::vector<Row> defaults{
      {"gpt-5.4-mini", {}, "gpt"},          {"claude-opus-4-8", {}, "claude"},
      {"gemini-3.1-pro-preview", {}, "gemini"}, {"gpt-5.5", {"gpt", "gpt-2"}, "gpt-3"},
      {"o3", {}, "o3"},                     {"-odd", {}, ""},
  };
  for (const auto& row : defaults) EXPECT_EQ(default_agent_name(row.base, row.taken), row.expected) << row.base;
}

TEST(Naming, CapitalizeFirstUsesTheFullUpperCaseMapping) {
  // One character can grow to two: ß gives SS and the ligature U+FB01 gives FI. The first literal
  // is split because a hex escape takes in all hex digits that follow it, and `a` is one.
  const std::vector<std::pair<std::string, std::string>> rows{
      {"\xc3\x9f" "a", "SSa"}, {"\xc3\xa4rger", "\xc3\x84rger"}, {"4o", "4o"},
      {"", ""},                {"claude-2", "Claude-2"},         {"\xef\xac\x81x", "FIx"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(capitalize_first(in), out) << in;
}

// A single space is accepted, since only the empty string counts as empty, and Claude passes
// beside claude because the comparison is by exact case.
TEST(Naming, AgentNameValidation) {
  EXPECT_EQ(validate_agent_name("", {}), "Name cannot be empty");
  EXPECT_EQ(validate_agent_name("claude", {"claude"}), "Agent name \"claude\" already exists");
  EXPECT_EQ(validate_agent_name(" ", {"claude"}), std::nullopt);
  EXPECT_EQ(validate_agent_name("Claude", {"claude"}), std::nullopt);
}

TEST(Interrupted, WalksTheChainOfCauses) {
  struct Row {
    CommandError error;
    bool interrupted;
  };
  // An error can count as an interruption through its kind, its text, its system code on an I/O
  // error, or a cause it wraps. The rows with code 5 and with the wrapped plain error show that
  // neither I/O nor nesting is enough alone.
  const std::vector<Row> rows{
      {CommandError::from(prompt::PromptError::interrupted()), true},
      {CommandError::from(prompt::PromptError::not_a_terminal()), false},
      {CommandError::plain("Operation CANCELLED by user"), true},
      {CommandError::plain("something else"), false},
      {CommandError{.text = "x", .io = true, .io_interrupted = false, .os_code = 4, .cause = nullptr}, true},
      {CommandError{.text = "x", .io = true, .io_interrupted = false, .os_code = 995, .cause = nullptr}, true},
      {CommandError{.text = "x", .io = true, .io_interrupted = false, .os_code = 5, .cause = nullptr}, false},
      {CommandError::from(prompt::PromptError::interrupted()).within("wizard failed"), true},
      {CommandError::plain("deep").within("outer"), false},
  };
  for (const auto& row : rows) EXPECT_EQ(is_interrupted_error(row.error), row.interrupted) << row.error.text;
}

TEST(ApiType, AskedOnlyForACompatibleEndpoint) {
  // The script is empty and `asked` stays empty, which proves that these three results come
  // without a question. OpenAI's own endpoint, given or implied, means "responses".
  ScriptedPrompter none({});
  EXPECT_EQ(*select_openai_api_type(none, config::ProviderType::OpenAi, std::nullopt), "responses");
  EXPECT_EQ(*select_openai_api_type(none, config::ProviderType::OpenAi, "https://api.openai.com/v1"), "responses");
  EXPECT_EQ(*select_openai_api_type(none, config::ProviderType::Anthropic, "http://127.0.0.1:1"), std::nullopt);
  EXPECT_TRUE(none.asked.empty());

  ScriptedPrompter enter({std::size_t{0}});
  EXPECT_EQ(*select_openai_api_type(enter, config::ProviderType::OpenAi, "http://127.0.0.1:1/v1"), "chat");
  ASSERT_EQ(enter.asked.size(), 1u);
  EXPECT_EQ(enter.asked[0].title, "Select API type");
  EXPECT_EQ(enter.asked[0].items, (std::vector<std::string>{"Chat Completions (recommended)", "Responses API"}));
}

config::ProviderConfig anthropic_at(const std::string& url) {
  config::ProviderConfig provider;
  provider.type = config::ProviderType::Anthropic;
  provider.api_key = "sk-test";
  provider.base_url = url;
  return provider;
}

// Has no key of its own and names a variable, so wizard_models falls back to the presets only
// while that variable is unset. Tests using this therefore hold a ScopedEnvironmentVariable that
// clears it.
config::ProviderConfig keyless() {
  config::ProviderConfig provider;
  provider.type = config::ProviderType::Anthropic;
  provider.api_key_env = "ZARN_TEST_UNSET_KEY";
  return provider;
}

TEST(AgentWizard, UnsetVariableOffersPresetsAndTakenNamesAreRefused) {
  test::ScopedEnvironmentVariable unset("ZARN_TEST_UNSET_KEY", std::nullopt);
  const ProviderList providers{
      {"claude-p", keyless()}};
  // The answers meet provider, model, agent name, display name, color, thinking and web search, in
  // that order. An index picks an item, an empty string takes the default and other text is typed
  // in.
  ScriptedPrompter prompter({std::size_t{0}, std::size_t{0}, std::string(), std::string("claude-x"), std::size_t{0},
                             std::string(), std::string()});
  RecordingConsole console;
  Context context{.console = console, .prompter = prompter};
  auto entry = run_agent_wizard(context, providers, {"claude"}, {"blue", "Green"});
  ASSERT_TRUE(entry) << entry.error().text;
  EXPECT_EQ(console.stdout_text, "could not list models (no API key); showing presets\n");
  ASSERT_EQ(prompter.asked.size(), 7u);
  EXPECT_EQ(prompter.asked[0].items, std::vector<std::string>{"claude-p (Anthropic)"});
  EXPECT_EQ(prompter.asked[1].items.front(), "claude-fable-5");
  // The chosen preset, claude-fable-5, gives claude, which is taken, so claude-2 is offered. The
  // display name offered next is built from that agent name.
  EXPECT_EQ(prompter.asked[2].default_value, "claude-2");
  EXPECT_TRUE(prompter.asked[2].refusals.empty());
  EXPECT_EQ(prompter.asked[3].default_value, "Claude-2");
  // Unused colors come first in palette order and used ones follow with a mark. "Green" does not
  // match the palette's "green", so only blue moves to the end and index 0 is green.
  EXPECT_EQ(prompter.asked[4].items,
            (std::vector<std::string>{"green", "cyan", "magenta", "yellow", "red", "white", "blue (used)"}));
  EXPECT_EQ(entry->name, "claude-2");
  EXPECT_EQ(entry->display_name, "claude-x");
  EXPECT_EQ(entry->color, "green");
  // Both confirms were answered with an empty string, so these are their defaults.
  EXPECT_TRUE(entry->enable_thinking);
  EXPECT_FALSE(entry->enable_web_search);
  EXPECT_EQ(entry->api_type, std::nullopt);
}

TEST(AgentWizard, TypingATakenNameAsksAgain) {
  test::ScopedEnvironmentVariable unset("ZARN_TEST_UNSET_KEY", std::nullopt);
  const ProviderList providers{
      {"a", keyless()}};
  // Eight answers serve seven questions: the name question refuses claude and then takes bob, so
  // the color question keeps index 4 in `asked`.
  ScriptedPrompter prompter({std::size_t{0}, std::size_t{0}, std::string("claude"), std::string("bob"), std::string(),
                             std::size_t{6}, true, true});
  RecordingConsole console;
  Context context{.console = console, .prompter = prompter};
  auto entry = run_agent_wizard(context, providers, {"claude"},
                                {"blue", "green", "cyan", "magenta", "yellow", "red", "white"});
  ASSERT_TRUE(entry);
  EXPECT_EQ(prompter.asked[2].refusals, std::vector<std::string>{"Agent name \"claude\" already exists"});
  // With the whole palette used, the palette's own order remains and index 6 is white. The mark
  // belongs to the list item only; the entry stores the plain color.
  EXPECT_EQ(prompter.asked[4].items.front(), "blue (used)");
  EXPECT_EQ(entry->color, "white");
  EXPECT_EQ(entry->name, "bob");
}

TEST(AgentWizard, AFailedListingFallsBackToThePresetsAndSaysWhy) {
  test::LoopbackServer server;
  server.get("/v1/models", [](const auto&, auto& res) { res.status = 500; });
  ASSERT_TRUE(server.start());
  const auto listing = wizard_models(anthropic_at(server.url("")));
  EXPECT_EQ(listing.models, llm::preset_models(config::ProviderType::Anthropic));
  ASSERT_TRUE(listing.presets_note);
  EXPECT_TRUE(listing.presets_note->starts_with("could not list models (")) << *listing.presets_note;
  EXPECT_TRUE(listing.presets_note->ends_with("); showing presets")) << *listing.presets_note;
  // The note has to carry the cause, here the status 500. The single request below shows that a
  // failed listing is not retried.
  EXPECT_NE(listing.presets_note->find("500"), std::string::npos) << *listing.presets_note;
  EXPECT_EQ(server.requests().size(), 1u);
}

// A model the listing does not know is typed in full and written as typed.
TEST(AgentWizard, ATypedModelThatMatchesNoItemIsTheModel) {
  test::LoopbackServer server;
  server.get("/v1/models", [](const auto&, auto& res) {
    res.set_content(R"({"data":[{"id":"claude-sonnet-4-6"}]})", "application/json");
  });
  ASSERT_TRUE(server.start());
  const ProviderList providers{{"local", anthropic_at(server.url(""))}};
  // mock-bob is typed at the model question, and the default agent name is then cut from it at the
  // hyphen, giving mock.
  ScriptedPrompter prompter(
      {std::size_t{0}, std::string("mock-bob"), std::string(), std::string(), std::size_t{0}, false, false});
  RecordingConsole console;
  Context context{.console = console, .prompter = prompter};
  auto entry = run_agent_wizard(context, providers, {}, {});
  ASSERT_TRUE(entry) << entry.error().text;
  EXPECT_EQ(prompter.asked[1].items, std::vector<std::string>{"claude-sonnet-4-6"});
  EXPECT_EQ(entry->model, "mock-bob");
  EXPECT_EQ(entry->name, "mock");
  EXPECT_EQ(console.stdout_text, "");
}

TEST(AgentWizard, AnInterruptedPromptEndsTheWizard) {
  test::ScopedEnvironmentVariable unset("ZARN_TEST_UNSET_KEY", std::nullopt);
  const ProviderList providers{{"a", keyless()}};
  // The interrupt arrives at the model question. The error that run_agent_wizard returns must
  // still be recognized by is_interrupted_error after its conversion to a CommandError.
  ScriptedPrompter prompter({std::size_t{0}, Interrupt{}});
  RecordingConsole console;
  Context context{.console = console, .prompter = prompter};
  auto entry = run_agent_wizard(context, providers, {}, {});
  ASSERT_FALSE(entry);
  EXPECT_TRUE(is_interrupted_error(entry.error()));
}

// Gives the tests a user file with one provider, fake, whose models come from the loopback server,
// and an empty project directory. The user file is reached through HOME, the project file through
// the path in the Context.
class ProjectWizard : public ::testing::Test {
 protected:
  void SetUp() override {
    server.get("/v1/models", [](const auto&, auto& res) {
      res.set_content(
          R"({"data":[{"id":"claude-sonnet-4-6"},{"id":"claude-opus-4-8"},{"id":"claude-haiku-4-5-20251001"}]})",
          "application/json");
    });
    // Started before the settings are written, since base_url is taken from the server.
    ASSERT_TRUE(server.start());
    home.write(".zarn/settings.toml", "[providers.fake]\ntype = \"anthropic\"\napi_key = \"sk-test\"\nbase_url = \"" +
                                          server.url("") + "\"\n");
  }
  test::LoopbackServer server;
  test::TempDir home;
  test::TempDir project;
  test::ScopedEnvironmentVariable home_variable{"HOME", home.str()};
};

TEST_F(ProjectWizard, SmartPresetWithThreeModelsOfOneProvider) {
  RecordingConsole console;
  // After the first two answers come a model and a thinking answer for each of three agents, then
  // the write question. A chosen model leaves the list, so index 0 picks haiku, opus and sonnet in
  // turn.
  ScriptedPrompter prompter({std::size_t{0}, std::size_t{1}, std::size_t{0}, std::string(), std::size_t{0},
                             std::string(), std::size_t{0}, false, std::string()});
  Context context{.console = console, .prompter = prompter, .project_path = project / ".zarn/settings.toml"};
  auto done = run_project_wizard(context, context.project_path);
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(prompter.asked[2].title, "Select model for agent 1");
  EXPECT_EQ(prompter.asked[2].items,
            (std::vector<std::string>{"claude-haiku-4-5-20251001 (fake)", "claude-opus-4-8 (fake)",
                                      "claude-sonnet-4-6 (fake)"}));
  EXPECT_EQ(prompter.asked[3].title, "Enable thinking for claude?");
  EXPECT_EQ(prompter.asked[4].items,
            (std::vector<std::string>{"claude-opus-4-8 (fake)", "claude-sonnet-4-6 (fake)"}));
  EXPECT_EQ(prompter.asked[5].title, "Enable thinking for claude-2?");
  EXPECT_EQ(prompter.asked[8].title, "Write this configuration?");
  // The table is expected twice, as a preview before the write and as a summary after it. The
  // haiku name is 25 characters long, one more than its column holds, so its color stands one
  // place further right than in the other rows.
  const std::string table =
      "Name         Display      Provider     Model                    Color      Thinking  Web\n" +
      std::string(90, '-') +
      "\n"
      "claude       Claude       fake         claude-haiku-4-5-20251001 blue       yes       no\n"
      "claude-2     Claude-2     fake         claude-opus-4-8          green      yes       no\n"
      "claude-3     Claude-3     fake         claude-sonnet-4-6        cyan       no        no\n";
  EXPECT_EQ(console.stdout_text,
            "\n=== Project Configuration (Agents) ===\n\nAvailable providers:\n  - fake (Anthropic)\n\n"
            "Fetching available models...\n\n--- Preview ---\n" +
                table + "\n--- Agents Summary ---\n" + table +
                "Reply order: claude -> claude-2 -> claude-3\n\nProject configuration saved to .zarn/settings.toml\n");
  auto written = config::read_agents_settings(context.project_path);
  ASSERT_TRUE(written);
  ASSERT_EQ(written->agents.size(), 3u);
  EXPECT_EQ(written->agents[2].color, "cyan");
  EXPECT_EQ(written->settings.reply_order, (std::vector<std::string>{"claude", "claude-2", "claude-3"}));
}

TEST_F(ProjectWizard, DecliningTheWriteLeavesNoFile) {
  RecordingConsole console;
  // The second answer is 0 here and sets up one agent instead of three, so the final `false`
  // already meets the write question. Declining still counts as success.
  ScriptedPrompter prompter({std::size_t{0}, std::size_t{0}, std::size_t{0}, std::string(), false});
  Context context{.console = console, .prompter = prompter, .project_path = project / ".zarn/settings.toml"};
  ASSERT_TRUE(run_project_wizard(context, context.project_path));
  EXPECT_TRUE(console.stdout_text.ends_with("Cancelled.\nNo agents configured.\n"));
  EXPECT_FALSE(std::filesystem::exists(context.project_path));
}

TEST_F(ProjectWizard, ARefusedFileIsLeftAsItWas) {
  // Valid TOML, but `agents` is a number where an array of tables is needed.
  const std::string before = "agents = 3\n";
  project.write(".zarn/settings.toml", before);
  RecordingConsole console;
  ScriptedPrompter prompter({std::size_t{0}, std::size_t{0}, std::size_t{0}, std::string(), std::string()});
  Context context{.console = console, .prompter = prompter, .project_path = project / ".zarn/settings.toml"};
  // With both files present the init command stops early, so the wizard is called directly below
  // to reach the refusal.
  const int code = run_config_command(InitAction{.user = false, .project = false}, context);
  EXPECT_EQ(code, 0) << console.stderr_text;  // both files exist: nothing to do
  auto refused = run_project_wizard(context, context.project_path);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "config validation error: 'agents' is not an array of tables");
  EXPECT_EQ(project.read(".zarn/settings.toml"), before);
}

TEST(RunConfigCommand, ExitCodesAndTheirLines) {
  test::TempDir home;
  test::TempDir project;
  test::ScopedEnvironmentVariable home_variable("HOME", home.str());
  const std::string agents =
      "[[agents]]\nname = \"a\"\ndisplay_name = \"A\"\nprovider = \"p\"\nmodel = \"m\"\ncolor = \"red\"\n";
  project.write(".zarn/settings.toml", agents);
  struct Row {
    ConfigAction action;
    std::vector<Answer> answers;
    int code;
    std::string err;
  };
  // An interrupt at either question ends with 130 and a bare newline on stderr, while a declined
  // confirm ends with 0. The provider and add rows need no answers, because the home directory is
  // empty and so there are no providers.
  const std::vector<Row> rows{
      {DelAction{DelTarget::Agent}, {Interrupt{}}, 130, "\n"},
      {DelAction{DelTarget::Agent}, {std::size_t{0}, Interrupt{}}, 130, "\n"},
      {DelAction{DelTarget::Agent}, {std::size_t{0}, false}, 0, ""},
      {DelAction{DelTarget::Provider}, {}, 0, ""},
      {AddAction{AddTarget::Agent}, {}, 0, ""},
      {ListAction{ListTarget::Providers}, {}, 0, ""},
  };
  for (const auto& row : rows) {
    RecordingConsole console;
    ScriptedPrompter prompter(row.answers);
    Context context{.console = console, .prompter = prompter, .project_path = project / ".zarn/settings.toml"};
    EXPECT_EQ(run_config_command(row.action, context), row.code);
    EXPECT_EQ(console.stderr_text, row.err);
  }
  {
    // Both variables are cleared so that neither can supply a home directory. The command then
    // fails before it asks anything.
    test::ScopedEnvironmentVariable no_home("HOME", std::nullopt);
    test::ScopedEnvironmentVariable no_profile("USERPROFILE", std::nullopt);
    RecordingConsole console;
    ScriptedPrompter prompter({});
    Context context{.console = console, .prompter = prompter, .project_path = project / ".zarn/settings.toml"};
    EXPECT_EQ(run_config_command(InitAction{.user = false, .project = true}, context), 1);
    EXPECT_EQ(console.stderr_text, "Error: Cannot determine home directory\n");
    EXPECT_TRUE(prompter.asked.empty());
  }
  // The rows share this project file, so one comparison at the end shows that none of them changed
  // it.
  EXPECT_EQ(project.read(".zarn/settings.toml"), agents);
}

}  // namespace
}  // namespace zarn::cli::config_cmd
