/*
 * Runs the del and init commands through run_config_command against files in temporary
 * directories, with scripted answers in place of a terminal. The Del fixture writes a user file
 * and a project file before each test, and its run() hands one command its answers. The tests then
 * compare the questions asked, the console text and the files left on disk. The Init tests make
 * their own directories, since they vary which files exist.
 */
#include "cli/config_cmd/del.hpp"

#include <gtest/gtest.h>

#include "cli/config_cmd/init.hpp"
#include "cli/config_cmd/scripted_prompter_test_support.hpp"
#include "config/writer.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace zarn::cli::config_cmd {
namespace {

using testing::Answer;
using testing::RecordingConsole;
using testing::ScriptedPrompter;

// `a` stands twice in the reply order, and both agents use `gone`, which kUser defines. One pair
// of files thus serves both the provider warning and the double removal.
const std::string kProject =
    "[settings]\nreply_order = [\"a\", \"b\", \"a\"]\n\n"
    "[[agents]]\nname = \"a\"\ndisplay_name = \"A\"\nprovider = \"gone\"\nmodel = \"m\"\ncolor = \"red\"\n\n"
    "[[agents]]\nname = \"b\"\ndisplay_name = \"B\"\nprovider = \"gone\"\nmodel = \"m\"\ncolor = \"red\"\n";
const std::string kUser = "[providers.gone]\ntype = \"google\"\napi_key = \"k\"\n";

class Del : public ::testing::Test {
 protected:
  void SetUp() override {
    home.write(".zarn/settings.toml", kUser);
    project.write(".zarn/settings.toml", kProject);
  }
  // A new prompter is made per call, so `asked` covers only the latest command, while `console` is
  // kept and its text grows from call to call.
  int run(const ConfigAction& action, std::vector<Answer> answers) {
    prompter.emplace(std::move(answers));
    Context context{.console = console, .prompter = *prompter, .project_path = project / ".zarn/settings.toml"};
    return run_config_command(action, context);
  }
  test::TempDir home;
  test::TempDir project;
  // Must stay below `home`: members are initialized in the order of their declaration, and this
  // one reads home.str().
  test::ScopedEnvironmentVariable home_variable{"HOME", home.str()};
  RecordingConsole console;
  std::optional<ScriptedPrompter> prompter;
};

TEST_F(Del, ProviderUsedByAgentsWarnsAndLeavesThemAlone) {
  EXPECT_EQ(run(DelAction{DelTarget::Provider}, {std::size_t{0}, true}), 0);
  EXPECT_EQ(prompter->asked[0].title, "Select provider to delete");
  EXPECT_EQ(prompter->asked[0].items, std::vector<std::string>{"gone (Google)"});
  EXPECT_EQ(prompter->asked[0].selected, std::nullopt);
  EXPECT_EQ(prompter->asked[1].title, "Delete provider \"gone\"?");
  EXPECT_FALSE(prompter->asked[1].default_yes);
  EXPECT_EQ(console.stdout_text,
            "Warning: The following agents use this provider: a, b\nDeleted provider \"gone\"\n");
  EXPECT_TRUE(config::read_providers(home / ".zarn/settings.toml")->empty());
  // The agents still name the deleted provider; the project file has to stay byte for byte the
  // same.
  EXPECT_EQ(project.read(".zarn/settings.toml"), kProject);
}

TEST_F(Del, NoAnswersCancel) {
  // The empty string takes the confirm's default, which is no. The agent command further down is
  // given an outright `false`.
  EXPECT_EQ(run(DelAction{DelTarget::Provider}, {std::size_t{0}, std::string()}), 0);
  EXPECT_TRUE(console.stdout_text.ends_with("Cancelled.\n"));
  EXPECT_EQ(run(DelAction{DelTarget::Agent}, {std::size_t{1}, false}), 0);
  EXPECT_EQ(prompter->asked[0].items, (std::vector<std::string>{"a (gone/m)", "b (gone/m)"}));
  EXPECT_TRUE(console.stdout_text.ends_with("Cancelled.\nCancelled.\n"));
  EXPECT_EQ(home.read(".zarn/settings.toml"), kUser);
  EXPECT_EQ(project.read(".zarn/settings.toml"), kProject);
}

// Removing `a` turns the reply order a, b, a into b alone.
TEST_F(Del, AgentListedTwiceInTheReplyOrderLosesBothEntries) {
  EXPECT_EQ(run(DelAction{DelTarget::Agent}, {std::size_t{0}, true}), 0);
  EXPECT_EQ(console.stdout_text, "Deleted agent \"a\"\n");
  auto left = config::read_agents_settings(project / ".zarn/settings.toml");
  ASSERT_TRUE(left);
  ASSERT_EQ(left->agents.size(), 1u);
  EXPECT_EQ(left->agents[0].name, "b");
  EXPECT_EQ(left->settings.reply_order, std::vector<std::string>{"b"});
  // Only `b` is left, so index 0 now means `b` and the last-agent warning appears.
  EXPECT_EQ(run(DelAction{DelTarget::Agent}, {std::size_t{0}, true}), 0);
  EXPECT_EQ(console.stdout_text,
            "Deleted agent \"a\"\nWarning: This is the last agent. Deleting it will prevent zarn from starting.\n"
            "Deleted agent \"b\"\n");
  // The empty script shows that the command ends before its first question once no agents are
  // left.
  EXPECT_EQ(run(DelAction{DelTarget::Agent}, {}), 0);
  EXPECT_TRUE(console.stdout_text.ends_with("No agents to delete.\n"));
}

TEST(Init, TheFirstMatchingRowDecides) {
  struct Row {
    std::string name;
    InitAction flags;
    bool user_exists;
    bool project_exists;
    std::vector<Answer> answers;
    std::string out_start;
  };
  const std::vector<Row> rows{
      {"user flag, user exists", {true, false}, true, false, {},
       "User config already exists. Use `zarn config add/del provider` to modify.\n"},
      {"project flag, project exists", {false, true}, false, true, {},
       "Project config already exists. Use `zarn config add/del agent` to modify.\n"},
      {"both exist", {false, false}, true, true, {}, "Configuration already exists. Use `zarn config add/del` to modify.\n"},
      {"project flag, no providers", {false, true}, false, false, {},
       "\n=== Project Configuration (Agents) ===\n\nNo providers configured. Run `zarn config add provider` first.\n"},
  };
  for (const auto& row : rows) {
    test::TempDir home;
    test::TempDir project;
    test::ScopedEnvironmentVariable home_variable("HOME", home.str());
    // Empty files are enough here, because the rows with existing files are decided by existence
    // and not by content.
    if (row.user_exists) home.write(".zarn/settings.toml", "");
    if (row.project_exists) project.write(".zarn/settings.toml", "");
    RecordingConsole console;
    ScriptedPrompter prompter(row.answers);
    Context context{.console = console, .prompter = prompter, .project_path = project / ".zarn/settings.toml"};
    EXPECT_EQ(run_config_command(row.flags, context), 0) << row.name << console.stderr_text;
    EXPECT_EQ(console.stdout_text, row.out_start) << row.name;
  }
}

TEST(Init, NoToTheProjectQuestionEndsQuietly) {
  test::TempDir home;
  test::TempDir project;
  test::ScopedEnvironmentVariable home_variable("HOME", home.str());
  RecordingConsole console;
  // An empty answer accepts the default of the question it meets.
  const std::string def;
  // The last `false` answers the project question. Its default is yes, so an empty answer would go
  // on to the project setup.
  ScriptedPrompter prompter({std::size_t{2}, def, std::size_t{1}, std::string("g-key"), def, std::size_t{0}, false, false});
  Context context{.console = console, .prompter = prompter, .project_path = project / ".zarn/settings.toml"};
  EXPECT_EQ(run_config_command(InitAction{}, context), 0) << console.stderr_text;
  EXPECT_EQ(prompter.asked.back().title, "Initialize agent configuration for current project?");
  EXPECT_TRUE(prompter.asked.back().default_yes);
  EXPECT_TRUE(console.stdout_text.ends_with(" -\n\n")) << console.stdout_text;
  // The key typed in the script must not show up in the output.
  EXPECT_EQ(console.stdout_text.find("g-key"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(project / ".zarn/settings.toml"));
}

}  // namespace
}  // namespace zarn::cli::config_cmd
