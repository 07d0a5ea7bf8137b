/*
 * Checks the command line parser with tables of word lists, each run through parse, which puts a
 * program path in front. Three outcomes are told apart: a rejection with code 2 and text on
 * standard error, help or version with code 0 and text on standard output, and a filled Cli. Other
 * tests pin the layout of the help and compare looks_like_prompt with the parser's own result.
 * Each table loop traces its words, so a failure shows which line caused it.
 */
#include "cli/command_line.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zarn::cli {
namespace {

// Takes the words by value so that the path can be inserted in front; without it the parser would
// take the first word for the program's path.
[[nodiscard]] std::expected<Cli, ParseExit> parse(std::vector<std::string> words) {
  words.insert(words.begin(), "/usr/bin/zarn");
  return parse_command_line(words);
}

// `description` is the text between "error: " and the line break.
struct RejectedCase {
  std::vector<std::string> words;
  std::string description;
};

TEST(CommandLine, RejectionsPrintOneLineAndExitTwo) {
  // Similar lines differ in their reason. In "-p -x" the prompt lacks its required value, so the
  // complaint is about -p. In "--resume -x" the id may be left out, so --resume is complete and -x
  // itself is the unknown argument. In "--resume a b" the word a becomes the id, and b is then
  // read as a subcommand.
  const std::vector<RejectedCase> cases{
      {{"--bogus"}, "unexpected argument found"},
      {{"-x"}, "unexpected argument found"},
      {{"hello"}, "unrecognized subcommand"},
      {{"config", "bogus"}, "unrecognized subcommand"},
      {{"config", "list", "bogus"}, "unrecognized subcommand"},
      {{"help", "bogus"}, "unrecognized subcommand"},
      {{"config", "--version"}, "unexpected argument found"},
      {{"config", "-V"}, "unexpected argument found"},
      {{"config", "list", "providers", "extra"}, "unexpected argument found"},
      {{"config", "init", "--bogus"}, "unexpected argument found"},
      // Top-level options go before the subcommand.
      {{"config", "doctor", "--verbose"}, "unexpected argument found"},
      {{"config", "init", "--user", "--project"},
       "an argument cannot be used with one or more of the other specified arguments"},
      {{"-p"}, "more values required for an argument"},
      {{"--format"}, "more values required for an argument"},
      {{"-c"}, "more values required for an argument"},
      // A separate word that begins with a dash is an option, never a value.
      {{"-p", "-x"}, "more values required for an argument"},
      {{"-a", "--verbose"}, "more values required for an argument"},
      {{"--resume", "-x"}, "unexpected argument found"},
      {{"--resume", "a", "b"}, "unrecognized subcommand"},
      {{"--verbose=yes"}, "unexpected value for an argument found"},
      {{"config", "init", "--user=1"}, "unexpected value for an argument found"},
      {{"-p", "bad\xFF"}, "invalid UTF-8 was detected in one or more arguments"},
      {{"-a", "\xC0\xAF"}, "invalid UTF-8 was detected in one or more arguments"},
      {{"--resume=\xFF"}, "invalid UTF-8 was detected in one or more arguments"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    const auto result = parse(c.words);
    // Must be an ASSERT: calling error() on a result that holds a value is undefined. It also
    // leaves the whole test, so later cases do not run after such a failure.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, 2);
    EXPECT_EQ(result.error().out, "");
    // Compares the whole text, so a usage hint or a second line would fail here.
    EXPECT_EQ(result.error().err, "error: " + c.description + "\n");
  }
}

TEST(CommandLine, HelpAndVersionGoToStandardOutput) {
  // The expected help comes from help_text itself, so these cases check which command's help is
  // chosen, not its wording. The version is written out and has to change along with kVersion. In
  // "-p x -V" the version is printed although a valid prompt came first.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
      {{"--version"}, "zarn 0.11.13\n"},
      {{"-V"}, "zarn 0.11.13\n"},
      {{"-p", "x", "-V"}, "zarn 0.11.13\n"},
      {{"--help"}, help_text({})},
      {{"-h"}, help_text({})},
      {{"help"}, help_text({})},
      {{"help", "config"}, help_text(std::vector<std::string>{"config"})},
      {{"help", "config", "add"}, help_text(std::vector<std::string>{"config", "add"})},
      {{"config", "-h"}, help_text(std::vector<std::string>{"config"})},
      {{"config", "init", "--help"}, help_text(std::vector<std::string>{"config", "init"})},
      {{"config", "list", "agents", "-h"}, help_text(std::vector<std::string>{"config", "list", "agents"})},
  };
  for (const auto& [words, out] : cases) {
    SCOPED_TRACE(::testing::PrintToString(words));
    const auto result = parse(words);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, 0);
    EXPECT_EQ(result.error().out, out);
    EXPECT_EQ(result.error().err, "");
  }
}

TEST(CommandLine, SubcommandWithoutItsTargetPrintsItsHelpOnStandardError) {
  // These words serve as the command line and as the command path for help_text, which works
  // because they hold command names only.
  const std::vector<std::vector<std::string>> cases{{"config"}, {"config", "add"}, {"config", "del"}, {"config", "list"}};
  for (const auto& words : cases) {
    SCOPED_TRACE(::testing::PrintToString(words));
    const auto result = parse(words);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, 2);
    EXPECT_EQ(result.error().out, "");
    // The same text as for --help, but on the other stream and with code 2, since no action was
    // named.
    EXPECT_EQ(result.error().err, help_text(words));
  }
}

TEST(CommandLine, HelpTextsAreExact) {
  const std::string top = help_text({});
  // The spaces are part of the check. The description column depends on the widest label, so a new
  // option with a label longer than the approval-mode one shifts each of the option rows and needs
  // these strings changed.
  for (const char* line : {
           "Multi-Agent Meeting CLI\n",
           "  -c, --config PATH         Path to config file\n",
           "  -a, --agents NAMES        Agents to enable (comma-separated, overrides config)\n",
           "      --approval-mode MODE  Tool approval mode (suggest, auto-edit, full-auto)\n",
           "      --resume [ID]         Resume a session (optionally by ID)\n",
           "  -p, --prompt PROMPT       Run a single prompt non-interactively and exit\n",
           "      --format FORMAT       Output format for prompt mode (text, json) [default: text]\n",
           "  -v, --verbose             Enable verbose output\n",
           "  -V, --version             Print version\n",
           "  config  Configuration management\n",
       }) {
    EXPECT_NE(top.find(line), std::string::npos) << line;
  }
  // These searches start at the two dashes, so they check the gap before the description but not
  // the indentation on the left.
  const std::string init = help_text(std::vector<std::string>{"config", "init"});
  EXPECT_NE(init.find("Interactive configuration initialization\n"), std::string::npos);
  EXPECT_NE(init.find("--user     Initialize only user-level config (~/.zarn/settings.toml)\n"), std::string::npos);
  EXPECT_NE(init.find("--project  Initialize only project-level config (.zarn/settings.toml)\n"), std::string::npos);
  // The version row is for the top help only.
  EXPECT_EQ(init.find("--version"), std::string::npos);
  const std::string config = help_text(std::vector<std::string>{"config"});
  // Padded to "doctor", the widest name with six letters: "add" gets three spaces of padding and
  // two of gap.
  for (const char* line : {"  init    Interactive configuration initialization\n", "  add     Add a provider or agent\n",
                           "  del     Delete a provider or agent\n", "  list    List providers or agents\n",
                           "  doctor  Diagnose configuration completeness\n",
                           "  help    Print the full configuration manual\n"}) {
    EXPECT_NE(config.find(line), std::string::npos) << line;
  }
  EXPECT_NE(help_text(std::vector<std::string>{"config", "del", "agent"}).find("Delete an agent from project config"),
            std::string::npos);
  // An unknown path gives an empty string rather than an error.
  EXPECT_EQ(help_text(std::vector<std::string>{"nothing"}), "");
}

// A line without a subcommand is valid at the top, unlike `zarn config`, because the top command
// does not need one.
TEST(CommandLine, BareLineHasNothingSet) {
  const auto cli = parse({});
  ASSERT_TRUE(cli.has_value());
  // For resume this tests the outer optional only, so a bare --resume would count as set.
  EXPECT_FALSE(cli->config || cli->agents || cli->approval_mode || cli->resume || cli->prompt || cli->command);
  EXPECT_EQ(cli->format, "text");
  EXPECT_FALSE(cli->verbose);
}

using Resume = std::optional<std::optional<std::string>>;

TEST(CommandLine, ResumeTakesAnOptionalId) {
  // An empty std::optional<std::string> becomes a present outer value with no id inside, while
  // std::nullopt means that the option was not given. Swapping the two would still compile. In
  // "--resume --verbose" the second word is not taken as the id but sets its own flag.
  const std::vector<std::tuple<std::vector<std::string>, Resume, bool>> cases{
      {{"--resume"}, std::optional<std::string>{}, false},
      {{"--resume", "1234abcd"}, std::optional<std::string>{"1234abcd"}, false},
      {{"--resume=1234abcd"}, std::optional<std::string>{"1234abcd"}, false},
      {{"--resume", "--verbose"}, std::optional<std::string>{}, true},
      {{"-v", "--resume"}, std::optional<std::string>{}, true},
      {{"-v"}, std::nullopt, true},
  };
  for (const auto& [words, resume, verbose] : cases) {
    SCOPED_TRACE(::testing::PrintToString(words));
    const auto cli = parse(words);
    // The message is evaluated only when the assertion fails, so error() is not called on a result
    // with a value.
    ASSERT_TRUE(cli.has_value()) << cli.error().err;
    EXPECT_EQ(cli->resume, resume);
    EXPECT_EQ(cli->verbose, verbose);
  }
}

TEST(CommandLine, ValuesInEveryForm) {
  // Mixes the ways to pass a value: as the next word, attached to the short name, and after an
  // equals sign. The prompt "-x" needs the equals sign here, because as a separate word it would
  // be read as an option.
  const auto cli = parse({"-c", "/tmp/\xFFodd.toml", "-aalice,bob", "--approval-mode=full-auto", "--prompt=-x",
                          "--format", "JSON", "-v"});
  ASSERT_TRUE(cli.has_value()) << cli.error().err;
  EXPECT_EQ(cli->config, std::filesystem::path("/tmp/\xFFodd.toml"));  // paths need not be UTF-8
  EXPECT_EQ(cli->agents, "alice,bob");
  EXPECT_EQ(cli->approval_mode, "full-auto");
  EXPECT_EQ(cli->prompt, "-x");
  EXPECT_EQ(cli->format, "JSON");  // judged at start-up, not by the parser
  EXPECT_TRUE(cli->verbose);

  // In "-vp x" the flag v and the option p share one dash, and p takes the next word. A lone dash
  // is an ordinary value, and of two prompts the last one wins.
  const std::vector<std::pair<std::vector<std::string>, std::string>> prompts{
      {{"-p", "hi there"}, "hi there"}, {{"-p-x"}, "-x"}, {{"-vp", "x"}, "x"},
      {{"-p", "-"}, "-"},               {{"-p", "a", "-p", "b"}, "b"},  {{"--prompt", "config"}, "config"},
  };
  for (const auto& [words, prompt] : prompts) {
    SCOPED_TRACE(::testing::PrintToString(words));
    const auto parsed = parse(words);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().err;
    EXPECT_EQ(parsed->prompt, prompt);
    // Matters for "--prompt config": the word is the prompt's value and must not start the
    // subcommand as well.
    EXPECT_FALSE(parsed->command);
  }
}

// The guess made before main agrees with the parser on whether a prompt was given.
TEST(CommandLine, LooksLikePromptAgreesWithTheParser) {
  // The guess is allowed to be wrong in general, so a line added here must be one on which both
  // sides agree. Several lines hold a p that is no prompt option: in "-cp.toml" it belongs to the
  // value of -c, and in "--format p" it is the value.
  const std::vector<std::vector<std::string>> lines{
      {"-p", "hi"},       {"-p-x"},          {"-vp", "x"},        {"--prompt", "x"}, {"--prompt=x"},
      {"-v", "-p", "x"},  {},                {"-v"},              {"-c", "x.toml"},  {"-aalice,bob"},
      {"--resume"},       {"--format", "p"}, {"config", "list", "agents"},        {"--", "-p"},
      {"-cp.toml"},       {"--promptx"},
  };
  for (const auto& words : lines) {
    SCOPED_TRACE(::testing::PrintToString(words));
    // The pointers borrow from `words`, which outlives the vector. No closing null pointer is
    // needed, since the span carries the length.
    std::vector<const char*> argv{"/usr/bin/zarn"};
    for (const auto& word : words) argv.push_back(word.c_str());
    const auto parsed = parse(words);
    // A line that the parser rejects counts as having no prompt; the has_value test comes first so
    // that such a result is not dereferenced.
    EXPECT_EQ(looks_like_prompt(argv), parsed.has_value() && parsed->prompt.has_value());
  }
}

TEST(CommandLine, ConfigActions) {
  // Comparing two variants checks the alternative first and then its fields, so an AddAction never
  // equals a DelAction, even for the same kind of target.
  const std::vector<std::pair<std::vector<std::string>, ConfigAction>> cases{
      {{"config", "init"}, InitAction{false, false}},
      {{"config", "init", "--user"}, InitAction{true, false}},
      {{"config", "init", "--project"}, InitAction{false, true}},
      {{"config", "add", "provider"}, AddAction{AddTarget::Provider}},
      {{"config", "add", "agent"}, AddAction{AddTarget::Agent}},
      {{"config", "del", "provider"}, DelAction{DelTarget::Provider}},
      {{"config", "del", "agent"}, DelAction{DelTarget::Agent}},
      {{"config", "list", "providers"}, ListAction{ListTarget::Providers}},
      {{"config", "list", "agents"}, ListAction{ListTarget::Agents}},
      {{"config", "doctor"}, DoctorAction{}},
      {{"config", "help"}, HelpAction{}},
      // Top-level options before the subcommand are accepted and ignored by the config road.
      {{"-p", "hi", "--format", "x", "config", "doctor"}, DoctorAction{}},
  };
  for (const auto& [words, action] : cases) {
    SCOPED_TRACE(::testing::PrintToString(words));
    const auto cli = parse(words);
    ASSERT_TRUE(cli.has_value()) << cli.error().err;
    // Stops before the dereference below when no command was parsed.
    ASSERT_TRUE(cli->command.has_value());
    EXPECT_EQ(*cli->command, action);
  }
}

}  // namespace
}  // namespace zarn::cli
