/*
 * Tests build_app against real temporary projects: the order of the start-up warnings, a sessions
 * directory that cannot be made, input history and resuming, custom commands, and project
 * instructions. They share a configuration of three agents, one without a usable key, so a normal
 * build yields two agents and one set-up warning. Where a test depends on the home directory, it
 * points HOME at a temporary one, and it starts the log capture before build_app, which does the
 * logging.
 */
#include "tui/app/app.hpp"
#include "tui/app/app_start.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace zarn::tui::app {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// The name also serves as the display name, so a warning reads the same whichever of the two it
// prints.
config::AgentConfig agent(std::string name, std::string provider) {
  config::AgentConfig entry;
  entry.name = name;
  entry.display_name = name;
  entry.provider = std::move(provider);
  entry.model = "m";
  entry.color = "green";
  return entry;
}

// Three agents, one of which cannot start for its missing key; reply_order names only one.
config::LoadedConfig three_agents() {
  config::LoadedConfig config;
  config.providers["fine"] = config::ProviderConfig{.type = config::ProviderType::Anthropic,
                                                    .api_key = "sk-test",
                                                    .api_key_env = std::nullopt,
                                                    .base_url = "http://127.0.0.1:9",
                                                    .vertex_project = std::nullopt,
                                                    .vertex_location = std::nullopt,
                                                    .extra_headers = std::nullopt};
  // A copy of the working provider whose key is to come from an environment variable that is not
  // set; bob uses it and so is configured but not built.
  config.providers["keyless"] = config.providers["fine"];
  config.providers["keyless"].api_key.reset();
  config.providers["keyless"].api_key_env = "ZARN_STATE_TEST_UNSET_KEY";
  config.agents = {agent("alice", "fine"), agent("bob", "keyless"), agent("carol", "fine")};
  config.settings.reply_order = {"carol"};
  return config;
}

// One warning from each source, in the order build_app adds them: agents' set-up, caller, reply
// order, resume choice. That makes four.
TEST(BuildApp, StartUpWarningsComeInTheirOrder) {
  test::TempDir project;
  // Holds the variable unset for the test, whatever the environment it runs in, so that bob is
  // sure to fail.
  test::ScopedEnvironmentVariable unset("ZARN_STATE_TEST_UNSET_KEY", std::nullopt);
  auto app = build_app({.config = three_agents(),
                        .working_dir = project.path(),
                        .warnings = {"caller's warning"},
                        .resume = std::optional<std::string>{"nosuch"}});
  ASSERT_EQ(app->startup_warnings.size(), 4u);
  EXPECT_THAT(app->startup_warnings[0], ::testing::HasSubstr("bob"));
  EXPECT_EQ(app->startup_warnings[1], "caller's warning");
  // Bob is appended too: the order is completed from the configured agents, not from those that
  // could be built.
  EXPECT_EQ(app->startup_warnings[2], "settings.reply_order is missing agents, auto-appended: alice, bob");
  EXPECT_EQ(app->startup_warnings[3], "Session not found: nosuch, starting new session");

  // The configured entry keeps its place at the front, and the missing agents follow in the order
  // of the configuration.
  EXPECT_THAT(app->reply_order(), ElementsAre("carol", "alice", "bob"));
  EXPECT_THAT(app->meeting->session_id(), MatchesRegex("[0-9a-f]{8}"));
  EXPECT_EQ(app->meeting->sessions_dir(), project.path() / ".zarn" / "sessions");
  EXPECT_TRUE(std::filesystem::is_directory(app->meeting->sessions_dir()));
  EXPECT_EQ(app->input.input_history.file, project.path() / ".zarn" / "history");
  // A session that was not found leaves no id behind, so the App goes on with the new one.
  EXPECT_FALSE(app->resume_id);
  // Alice and carol; bob has no key.
  EXPECT_EQ(app->agents().agents.size(), 2u);
  EXPECT_FALSE(app->busy());
}

// With a plain file named .zarn, neither the directory nor anything below it can be created. The
// failure is logged, and the agents are built all the same.
TEST(BuildApp, StartsEvenWhereNoSessionsDirectoryCanBeMade) {
  test::TempDir project;
  // A file where the directory should be.
  std::ofstream(project.path() / ".zarn") << "not a directory";
  auto app = build_app({.config = three_agents(), .working_dir = project.path(), .warnings = {}, .resume = {}});
  EXPECT_FALSE(std::filesystem::is_directory(app->meeting->sessions_dir()));
  EXPECT_EQ(app->agents().agents.size(), 2u);
}

TEST(BuildApp, LoadsTheInputHistoryAndResumesTheNewestSession) {
  test::TempDir project;
  std::filesystem::create_directories(project.path() / ".zarn" / "sessions");
  // The file holds one entry per line, with a line break inside an entry written as a backslash
  // and an n. These two lines are therefore two entries, the second of which spans two lines.
  std::ofstream(project.path() / ".zarn" / "history") << "first\nsecond\\nline\n";
  auto earlier = build_app({.config = three_agents(), .working_dir = project.path(), .warnings = {}, .resume = {}});
  auto parsed = earlier->meeting->parse("@alice hi");
  ASSERT_TRUE(parsed);
  // Gives the first App's session something to save; no event of the run is handled before that
  // App goes away.
  ASSERT_TRUE(earlier->meeting->submit(*parsed, "@alice hi"));
  // Ends the first meeting before the second App lists the sessions on disk.
  earlier.reset();

  // An engaged request holding no id, unlike the empty one above: it asks to resume without saying
  // which session.
  auto app = build_app({.config = three_agents(),
                        .working_dir = project.path(),
                        .warnings = {},
                        .resume = std::optional<std::string>{}});
  EXPECT_THAT(app->input.input_history.entries, ElementsAre("first", "second\nline"));
  ASSERT_TRUE(app->resume_id);
  EXPECT_THAT(*app->resume_id, MatchesRegex("[0-9a-f]{8}"));
  // build_app just records which session to resume. The meeting it opens still has the fresh id of
  // its own set-up.
  EXPECT_NE(*app->resume_id, app->meeting->session_id());
}

// Three files give two commands: the project's git/commit.md hides the one of the same name in the
// home directory. A subdirectory becomes a prefix, so git/commit.md is called git:commit.
TEST(BuildApp, LoadsTheCustomCommandsOfTheProjectBeforeThoseOfHome) {
  test::TempDir project;
  test::TempDir home;
  test::ScopedEnvironmentVariable home_variable("HOME", home.str());
  project.write(".zarn/commands/git/commit.md", "---\ndescription: Commit\n---\nproject body");
  home.write(".zarn/commands/git/commit.md", "home body");
  home.write(".claude/commands/greet.md", "Hi $1");
  test::LogCapture log;
  auto app = build_app({.config = three_agents(), .working_dir = project.path(), .warnings = {}, .resume = {}});
  EXPECT_THAT(log.lines(), ::testing::Contains("INFO zarn::app::state: Loaded custom commands count=2"));
  ASSERT_EQ(app->custom_commands.size(), 2u);
  EXPECT_EQ(app->custom_commands.at("git:commit").body, "project body");
  // The description comes from the header between the dashes, which is not part of the body.
  EXPECT_EQ(app->custom_commands.at("git:commit").description, "Commit");
  EXPECT_EQ(app->custom_commands.at("greet").body, "Hi $1");
}

// An AGENTS.md whose bytes cannot be read (the kernel refuses a read of this process's memory at
// address 0) is skipped with the loader's own warning and named in the session's; the readable
// one still counts. No command found: nothing said of commands.
TEST(BuildApp, LogsAnUnreadableInstructionsFileAndNoCommandsLoaded) {
  test::TempDir project;
  test::TempDir home;
  // An empty home, so that commands of whoever runs the test cannot be found and logged.
  test::ScopedEnvironmentVariable home_variable("HOME", home.str());
  project.write("AGENTS.md", "Be brief.");
  std::filesystem::create_directory(project.path() / "inner");
  std::filesystem::create_symlink("/proc/self/mem", project.path() / "inner" / "AGENTS.md");
  test::LogCapture log;
  // The session starts in the inner directory, so the readable file is found in its parent.
  auto app = build_app({.config = three_agents(), .working_dir = project.path() / "inner", .warnings = {}, .resume = {}});
  const auto lines = log.lines();
  const std::string unreadable = (project.path() / "inner" / "AGENTS.md").string();
  EXPECT_THAT(lines, ::testing::Contains("WARN zarn::app::state: Failed to load project instructions error=" + unreadable +
                                         ": Input/output error"));
  // Exactly one such warning: the readable file must not cause another.
  EXPECT_EQ(test::lines_containing(lines, "WARN zarn_config::instructions: Failed to read project instructions file").size(),
            1u);
  EXPECT_TRUE(test::lines_containing(lines, "Loaded custom commands").empty());
  // The unreadable file adds nothing to the text, not even an empty section.
  EXPECT_EQ(app->meeting->set_up().project_instructions, "Be brief.");
}

}  // namespace
}  // namespace zarn::tui::app
