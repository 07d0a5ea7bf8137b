/*
 * Exercises loading from end to end: each fixture test writes settings files into a temporary
 * project and home directory, then calls load_and_validate_config through load() or error_of().
 * HOME is redirected so that the user file comes from the test and not from the machine. Expected
 * messages are mostly compared in full, which fixes their wording as well as the order of the
 * checks. The last test needs no files and calls scan_deprecated_keys directly.
 */
#include "config/load.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "config/raw.hpp"
#include "support/temp_dir.hpp"

namespace zarn::config {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Holds every field an agent needs, and "builtin" spares the test a provider table. Because it
// opens a TOML table of its own, text for [settings] is placed in front of it with its own header.
const std::string kAgentA =
    "[[agents]]\nname = \"a\"\ndisplay_name = \"A\"\nprovider = \"builtin\"\nmodel = \"m\"\ncolor = \"red\"\n";
const std::string kAgentB =
    "[[agents]]\nname = \"b\"\ndisplay_name = \"B\"\nprovider = \"builtin\"\nmodel = \"m\"\ncolor = \"blue\"\n";

// A working directory and a home directory of their own for every test.
class ConfigLoad : public ::testing::Test {
 protected:
  // Both .zarn directories must exist before project() or user() can write into them. HOME has to
  // be changed before load(), because the user's settings are looked up below it.
  void SetUp() override {
    cwd_ = root_ / "project";
    home_ = root_ / "home";
    fs::create_directories(cwd_ / ".zarn");
    fs::create_directories(home_ / ".zarn");
    if (const char* home = std::getenv("HOME")) saved_home_ = home;
    ::setenv("HOME", home_.c_str(), 1);
  }
  // Puts the earlier HOME back so that later tests in the same process do not look into this
  // test's directory.
  void TearDown() override {
    if (saved_home_) ::setenv("HOME", saved_home_->c_str(), 1);
  }
  // Replaces the project file on each call, so one test can try several texts. If it is not
  // called, there is no file at all.
  void project(const std::string& text) { write(cwd_ / ".zarn" / "settings.toml", text); }
  void user(const std::string& text) { write(home_ / ".zarn" / "settings.toml", text); }
  static void write(const fs::path& path, const std::string& text) {
    // Binary mode keeps line endings such as "\r\n" exactly as the test spells them.
    std::ofstream(path, std::ios::binary) << text;
  }
  // The order of the tool names matters here: the unknown-tool message lists them as given, and
  // ValidationMessages compares that text.
  [[nodiscard]] std::expected<LoadResult, LoadError> load(LoadOverrides overrides = {}) {
    // The names the program hands down, in its order.
    const RuleTools rule_tools{{"shell", "write_file", "edit_file", "read_file", "fetch_url", "glob", "grep",
                                "activate_skill", "run_agent"},
                               "shell"};
    return load_and_validate_config(cwd_, overrides, rule_tools);
  }
  std::string error_of(LoadOverrides overrides = {}) {
    auto result = load(std::move(overrides));
    // The marker makes an unexpected success show up as a readable mismatch instead of access to
    // an error that is not there.
    return result ? "<loaded>" : result.error().message;
  }

  // Must be declared before root_, which is initialised from it, since members are built in order
  // of declaration.
  zarn::test::TempDir scratch_;
  const fs::path root_ = scratch_.path();
  fs::path cwd_, home_;
  std::optional<std::string> saved_home_;
};

TEST_F(ConfigLoad, ValidationMessages) {
  struct Case {
    std::string project;
    LoadOverrides overrides;
    std::string message;
  };
  // Ends just after "pattern = ", so each case appends its own quoted TOML string.
  const std::string rule = "[[allow_rules]]\ntool = \"shell\"\npattern = ";
  // Each case isolates one check. "a," shows that the empty name after the comma is refused, "ls $
  // .+" that the token table and not the position decides which token is named, and the empty file
  // that the no-agents message has no validation prefix. The timeout of 18446744073709551615 is
  // the largest 64-bit unsigned value and must be refused without wrapping.
  const Case cases[] = {
      {kAgentA + kAgentA, {}, "config validation error: duplicate agent name: \"a\""},
      {kAgentA, {.agents = "a,"}, "config validation error: unknown agent specified via --agents: \"\""},
      {kAgentA, {.agents = "x"}, "config validation error: unknown agent specified via --agents: \"x\""},
      {kAgentA, {.approval_mode = "Suggest"},
       "config validation error: invalid approval mode \"Suggest\": valid options are suggest, "
       "auto-edit, full-auto"},
      {kAgentA + "[[agents]]\nname = \"all\"\ndisplay_name = \"x\"\nprovider = \"builtin\"\n"
                 "model = \"m\"\ncolor = \"red\"\n",
       {}, "config validation error: agent name \"all\" is reserved and cannot be used"},
      {"[settings]\nreply_order = [\"a\", \"z\"]\n" + kAgentA, {},
       "config validation error: reply_order references unknown agent: \"z\""},
      {"[[agents]]\nname = \"a\"\ndisplay_name = \"A\"\nprovider = \"p\"\nmodel = \"m\"\ncolor = \"red\"\n", {},
       "config validation error: agent \"a\" references unknown provider: \"p\""},
      {kAgentA + rule + "\"git [a-z]$\"\n", {},
       "config validation error: allow_rules: shell pattern \"git [a-z]$\" contains regex-like "
       "syntax \"[\". Shell patterns use '*' wildcards, not regex. Use '*' for any-character "
       "matching."},
      {kAgentA + rule + "\"ls $ .+\"\n", {},
       "config validation error: allow_rules: shell pattern \"ls $ .+\" contains regex-like "
       "syntax \".+\". Shell patterns use '*' wildcards, not regex. Use '*' for any-character "
       "matching."},
      {kAgentA + "[[ask_rules]]\ntool = \"Shell\"\n", {},
       "config validation error: ask_rules: unknown tool name \"Shell\". Known tools: shell, "
       "write_file, edit_file, read_file, fetch_url, glob, grep, activate_skill, run_agent, or "
       "mcp_* prefix"},
      {"[settings]\nworker_threads = 0\n" + kAgentA, {},
       "config validation error: settings.worker_threads must be at least 1"},
      {"[settings.retry]\nbackoff_base_secs = inf\n" + kAgentA, {},
       "config validation error: settings.retry.backoff_base_secs must be a finite number of "
       "seconds from 0 to 31536000"},
      {"[settings.retry]\nserver_error_interval_secs = nan\n" + kAgentA, {},
       "config validation error: settings.retry.server_error_interval_secs must be a finite "
       "number of seconds from 0 to 31536000"},
      {"[settings.retry]\nbackoff_base_secs = -1\n" + kAgentA, {},
       "config validation error: settings.retry.backoff_base_secs must be a finite number of "
       "seconds from 0 to 31536000"},
      {"[settings.retry]\nrequest_timeout_secs = 18446744073709551615\n" + kAgentA, {},
       "config validation error: settings.retry.request_timeout_secs must be at most 31536000 "
       "seconds"},
      {"", {},
       "No agents configured. Run `zarn config init` to set up a provider and agents,\n"
       "or write .zarn/settings.toml yourself (`zarn config help` shows the format)."},
  };
  // No user file is written, so every message stems from the project text or the overrides.
  for (const auto& c : cases) {
    project(c.project);
    EXPECT_EQ(error_of(c.overrides), c.message) << c.project;
  }
}

// The file lists a then b while the option asks for b then a: the agents stay in file order and
// only reply_order follows the option. The spaces around the names are trimmed.
TEST_F(ConfigLoad, AgentsFilterKeepsFileOrderAndSetsReplyOrder) {
  project(kAgentA + kAgentB);
  auto result = load({.agents = " b , a"});
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_EQ(result->config.agents.size(), 2u);
  EXPECT_EQ(result->config.agents[0].name, "a");
  EXPECT_EQ(result->config.agents[1].name, "b");
  EXPECT_EQ(result->config.settings.reply_order, (std::vector<std::string>{"b", "a"}));
}

// Agent b appears twice, which would be a duplicate error, but the filter removes both copies
// before names are checked.
TEST_F(ConfigLoad, AgentsLeftOutByTheFilterAreNotValidated) {
  project(kAgentA + kAgentB + kAgentB);
  EXPECT_TRUE(load({.agents = "a"}));
}

// Contrasts the two levels of merging: keys directly under settings combine across the files,
// while the retry table does not.
TEST_F(ConfigLoad, ProjectRetryTableIsTakenWholeAndSettingsMergeKeyByKey) {
  user("[settings]\nworker_threads = 8\n[settings.retry]\nmax_retries_rate_limit = 9\n");
  project("[settings]\ncompact_keep_rounds = 5\n[settings.retry]\nrequest_timeout_secs = 30\n" + kAgentA);
  auto result = load();
  ASSERT_TRUE(result) << result.error().message;
  const Settings& s = result->config.settings;
  // The default, not the user's 9, because the project has a retry table of its own.
  EXPECT_EQ(s.retry.max_retries_rate_limit, 3u);
  EXPECT_EQ(s.retry.request_timeout_secs, 30u);
  // Set only by the user, and kept although the project has a settings table too.
  EXPECT_EQ(s.worker_threads, 8u);
  EXPECT_EQ(s.compact_keep_rounds, 5u);
  // Neither file sets the remaining values, so these are the defaults; the compaction threshold
  // has none and stays empty.
  EXPECT_EQ(s.input_history_limit, 1000u);
  EXPECT_TRUE(s.restrict_workspace);
  EXPECT_FALSE(s.auto_compact_threshold.has_value());
}

// Both files define provider p and server s, so the project's versions must win, while q and t
// exist only for the user and must survive.
TEST_F(ConfigLoad, ProvidersAndMcpServersFromBothFiles) {
  user("[providers.p]\ntype = \"openai\"\napi_key = \"u\"\n[providers.q]\ntype = \"google\"\n"
       "[[mcp_servers]]\nname = \"s\"\ncommand = \"user\"\n[[mcp_servers]]\nname = \"t\"\n"
       "[[deny_rules]]\ntool = \"shell\"\n");
  project("[providers.p]\ntype = \"anthropic\"\n[[mcp_servers]]\nname = \"s\"\ncommand = \"project\"\n"
          "[[deny_rules]]\ntool = \"mcp_\"\n" + kAgentA);
  auto result = load();
  ASSERT_TRUE(result) << result.error().message;
  const auto& c = result->config;
  EXPECT_EQ(c.providers.at("p").type, ProviderType::Anthropic);
  // The user's key "u" must not be merged into the project's record for the same provider.
  EXPECT_FALSE(c.providers.at("p").api_key.has_value());
  EXPECT_EQ(c.providers.at("q").type, ProviderType::Google);
  ASSERT_EQ(c.mcp_servers.size(), 2u);
  // The user's s is dropped, leaving t first and the project's s second.
  EXPECT_EQ(c.mcp_servers[0].name, "t");
  EXPECT_EQ(c.mcp_servers[1].command, "project");
  // Deny rules add up with the user's first. The project's tool name is the bare prefix "mcp_",
  // which is enough to be accepted.
  ASSERT_EQ(c.rules.deny.size(), 2u);
  EXPECT_EQ(c.rules.deny[0].tool, "shell");
}

// Covers three failures before validation: a missing field, an unknown enum value and a missing
// file.
TEST_F(ConfigLoad, ProjectFileErrorsNameThePathAndTheReaderMessage) {
  // The same table as kAgentA without its color line. The error points at the table header, since
  // the absent field has no position of its own.
  project("[[agents]]\nname = \"a\"\ndisplay_name = \"A\"\nprovider = \"builtin\"\nmodel = \"m\"\n");
  const std::string path = (cwd_ / ".zarn" / "settings.toml").string();
  EXPECT_EQ(error_of(), "Failed to load " + path +
                            ": config parse error: TOML parse error at line 1, column 1\n"
                            "  |\n"
                            "1 | [[agents]]\n"
                            "  | ^^^^^^^^^^\n"
                            "missing field `color`\n");

  // There are no agents here either, but parsing fails first, so that is what gets reported.
  project("[settings]\napproval_mode = \"Suggest\"\n");
  EXPECT_THAT(error_of(), HasSubstr("unknown variant `Suggest`, expected one of `suggest`, "
                                    "`auto-edit`, `full-auto`"));

  // The default project file still exists at this point; an explicit path that is missing is an
  // error and does not fall back to it.
  EXPECT_EQ(error_of({.config_path = cwd_ / "missing.toml"}),
            "Config file not found: " + (cwd_ / "missing.toml").string());
}

// Agent a is missing from a given order, so it is appended and returned. The second call shows
// that the filled order is complete.
TEST_F(ConfigLoad, FillReplyOrderAppendsMissingAgents) {
  project("[settings]\nreply_order = [\"b\"]\n" + kAgentA + kAgentB);
  auto result = load();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(fill_reply_order(result->config), std::vector<std::string>{"a"});
  EXPECT_EQ(result->config.settings.reply_order, (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(fill_reply_order(result->config).empty());
}

// Absent or empty, the order is file order: nothing is missing from it, so nothing to warn of.
TEST_F(ConfigLoad, FillReplyOrderWithoutAnOrderIsFileOrder) {
  // The first text leaves the key out and the second sets an empty list; both must behave alike.
  for (const std::string settings : {"", "[settings]\nreply_order = []\n"}) {
    project(settings + kAgentA + kAgentB);
    auto result = load();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(fill_reply_order(result->config).empty()) << settings;
    EXPECT_EQ(result->config.settings.reply_order, (std::vector<std::string>{"a", "b"})) << settings;
  }
}

TEST_F(ConfigLoad, BrokenUserFileWarnsAndIsIgnored) {
  user("[providers.p]\ntype = \"openai\"\n[settings\n");
  project(kAgentA);
  ::testing::internal::CaptureStderr();
  auto result = load();
  // Capturing ends before the first ASSERT, which may leave the test early and would otherwise
  // leave stderr redirected.
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(result->config.providers.empty());
  const std::string path = (home_ / ".zarn" / "settings.toml").string();
  // Only the start and the end of the warning are compared, leaving the parser's detail in between
  // open.
  const std::string prefix = "Warning: failed to parse " + path + ": TOML parse error at line 3";
  EXPECT_EQ(err.substr(0, prefix.size()), prefix);
  EXPECT_TRUE(err.ends_with(". Using default config.\n")) << err;
}

// The user file has the fetch key first, yet the shell warning precedes it: the order comes from
// the scanner's table, not from the text. The project's shell key warns again, so warnings are not
// merged across files. Leading spaces and a "\r\n" ending do not hide a key.
TEST_F(ConfigLoad, DeprecatedKeysWarnUserFirstInTableOrder) {
  user("fetch_allow_domains = []\nshell_allow_commands = []\n");
  project("  shell_allow_commands   = [\"ls\"]\r\n" + kAgentA);
  auto result = load();
  ASSERT_TRUE(result) << result.error().message;
  const std::vector<std::string> expected{
      "配置字段 'shell_allow_commands' 已废弃，请迁移到 [[allow_rules]] 格式。参见 docs/MANUAL_CN.md",
      "配置字段 'fetch_allow_domains' 已废弃，请迁移到 [[allow_rules]] 格式。参见 docs/MANUAL_CN.md",
      "配置字段 'shell_allow_commands' 已废弃，请迁移到 [[allow_rules]] 格式。参见 docs/MANUAL_CN.md",
  };
  EXPECT_EQ(result->warnings, expected);
}

// The scanner reads lines of text and not parsed TOML, so these cases mark out what counts as an
// assignment.
TEST(DeprecatedKeys, OnlyPlainAssignmentsMatch) {
  struct Case {
    std::string text;
    std::size_t warnings;
  };
  // Leading whitespace is skipped, including the wide space U+3000. Commented, dotted and quoted
  // spellings, a longer key and a key without "=" give nothing, and a key assigned twice warns
  // once.
  const Case cases[] = {
      {"fetch_allow_domains=1", 1},
      {"\u3000fetch_allow_domains \t= 1", 1},
      {"# fetch_allow_domains = 1", 0},
      {"settings.fetch_allow_domains = 1", 0},
      {"\"fetch_allow_domains\" = 1", 0},
      {"fetch_allow_domains_x = 1", 0},
      {"fetch_allow_domains", 0},
      {"x = 1\nfetch_allow_domains = 1\nfetch_allow_domains = 2", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(scan_deprecated_keys(c.text).size(), c.warnings) << c.text;
}

}  // namespace
}  // namespace zarn::config
