/*
 * Runs the settings editor on files in temporary directories and compares the bytes left on disk,
 * the permission bits and the error messages. Two table-driven suites carry the bulk: one pairs an
 * input with the golden output of an operation, the other pairs an input with the message of a
 * refused operation and checks that nothing was written. The single tests after them cover modes,
 * symbolic links, array spacing, partial reads, truncated input and a save that fails midway.
 * Small builders supply the agents and providers, so a change to one alters the text expected in
 * several tests and golden files. HOME, the umask and the file size limit belong to the process,
 * so the tests restore them or change them in a child.
 */
#include "config/writer.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>

#include "config/raw.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace zarn::config {
namespace {

namespace fs = std::filesystem;
using Result = std::expected<void, ConfigError>;
using Operation = std::function<Result(const fs::path&)>;

// Reads from the source tree through the ZARN_SOURCE_DIR macro, so the tests need the checkout at
// run time. Binary mode matters because the results are compared byte for byte.
std::string fixture(std::string_view name) {
  std::ifstream in(std::string(ZARN_SOURCE_DIR) + "/src/config/testdata/editor/" + std::string(name),
                   std::ios::binary);
  // Records a failure but does not stop: a missing fixture still returns an empty string, and
  // later comparisons then run against that.
  EXPECT_TRUE(in) << name;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Unlike fixture(), this reports nothing when the file cannot be opened. The caller sees an empty
// string and must catch a missing file through its own comparison.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The mask 07777 drops the file type bits and keeps the permission, set-id and sticky bits, so a
// result compares directly with an octal mode such as 0600. If stat fails, the zeroed struct makes
// the result 0 after the recorded failure.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

mode_t process_umask() {
  // POSIX umask() returns the old mask only while setting a new one, so the mask is replaced for a
  // moment and put back at once. It is shared by the whole process: a file created by another
  // thread between the two calls would get 022.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

// Fills in the five required strings. Both flags stay false and both optional fields stay unset,
// so a caller that needs them sets them afterwards.
AgentEntry entry(std::string name, std::string display, std::string provider, std::string model,
                 std::string color) {
  AgentEntry made;
  made.name = std::move(name);
  made.display_name = std::move(display);
  made.provider = std::move(provider);
  made.model = std::move(model);
  made.color = std::move(color);
  return made;
}

AgentEntry bob() {
  auto bob = entry("bob", "Bob", "openai", "gpt", "green");
  bob.enable_web_search = true;
  return bob;
}

// The agent for the harder cases: quotes in the display name and a line break in the prompt have
// to be escaped or quoted in TOML, and both optional fields are present. bob() leaves those two
// fields out.
AgentEntry dave() {
  auto dave = entry("dave", "Dave \"D\"", "nowhere", "m-1", "magenta");
  dave.enable_thinking = true;
  dave.api_type = "chat";
  dave.system_prompt = "Be brief.\nCite sources.";
  return dave;
}

ProviderConfig provider_of(ProviderType type, std::optional<std::string> api_key = std::nullopt) {
  ProviderConfig provider;
  provider.type = type;
  provider.api_key = std::move(api_key);
  return provider;
}

// The header name "Y B" holds a space, so it cannot be a bare TOML key, and its value holds
// quotes. Both must survive writing and reading back.
ProviderConfig local_provider() {
  ProviderConfig provider = provider_of(ProviderType::OpenAi);
  provider.api_key_env = "";
  provider.base_url = "http://127.0.0.1:8080/v1";
  provider.extra_headers = StringMap{{"Y B", "say \"hi\""}, {"X-A", "1"}};
  return provider;
}

// Chooses the parser that must accept the golden output: User for files with providers, Project
// for files with agents.
enum class Reader { User, Project };

// One golden run: `input` is copied to a temporary file, `operation` edits it, and the result must
// equal `expected`. Both are file names under testdata/editor. `name` becomes part of the
// GoogleTest name, so it must be unique in the suite and hold no spaces or punctuation.
struct GoldenCase {
  const char* name;
  const char* input;
  Operation operation;
  const char* expected;
  Reader reader;
};

class EditorGolden : public testing::TestWithParam<GoldenCase> {};

// The output is the golden file byte for byte (so every untouched byte is the input's), and the
// settings reader takes it.
TEST_P(EditorGolden, WritesTheGoldenFileAndTheReaderTakesIt) {
  const GoldenCase& c = GetParam();
  test::TempDir dir;
  const fs::path path = dir.write(".zarn/settings.toml", fixture(c.input));
  const auto done = c.operation(path);
  // Stops here on a refused operation, which then shows the editor's message and not a long text
  // difference.
  ASSERT_TRUE(done) << done.error().message();
  const std::string written = file_text(path);
  EXPECT_EQ(written, fixture(c.expected));
  // The branches are not interchangeable: the error of parse_project_config has a message(), while
  // that of parse_user_config is streamed directly.
  if (c.reader == Reader::Project) {
    const auto read = parse_project_config(written);
    EXPECT_TRUE(read) << read.error().message();
  } else {
    const auto read = parse_user_config(written);
    EXPECT_TRUE(read) << read.error();
  }
}

// To add a case, put an input and its expected output in testdata/editor and name both here. The
// lambda at the end turns the `name` field into the test name, so a failing case can be run by
// itself with a filter.
INSTANTIATE_TEST_SUITE_P(
    Cases, EditorGolden,
    testing::Values(
        GoldenCase{"ProviderAfterTheLastProviderTable", "user_tables.toml",
                   [](const fs::path& p) { return add_provider(p, "local", local_provider()); },
                   "user_tables.add_provider.toml", Reader::User},
        GoldenCase{"ProviderRemovedWithTheCommentAbove", "user_tables.toml",
                   [](const fs::path& p) { return remove_provider(p, "openai"); },
                   "user_tables.remove_provider.toml", Reader::User},
        GoldenCase{"OnlyProviderRemovedKeepsTheProvidersHeader", "user_header.toml",
                   [](const fs::path& p) { return remove_provider(p, "google"); },
                   "user_header.remove_provider.toml", Reader::User},
        GoldenCase{"DottedProviderRemovedLineByLine", "user_dotted.toml",
                   [](const fs::path& p) { return remove_provider(p, "local"); },
                   "user_dotted.remove_provider.toml", Reader::User},
        GoldenCase{"InlineProviderRemoved", "user_dotted.toml",
                   [](const fs::path& p) { return remove_provider(p, "other"); },
                   "user_dotted.remove_other.toml", Reader::User},
        GoldenCase{"ProviderAfterAFileWithoutFinalNewline", "no_final_newline.toml",
                   [](const fs::path& p) {
                     return add_provider(p, "b", provider_of(ProviderType::Google));
                   },
                   "no_final_newline.add_provider.toml", Reader::User},
        GoldenCase{"AgentRemovedWithSubTablesCommentAndEveryOrderEntry", "project.toml",
                   [](const fs::path& p) { return remove_agent(p, "bob"); }, "project.remove_bob.toml",
                   Reader::Project},
        GoldenCase{"AgentAppendedAfterTheLastAgentAndToTheOrder", "project.toml",
                   [](const fs::path& p) { return add_agent(p, dave()); }, "project.add_dave.toml",
                   Reader::Project},
        GoldenCase{"AgentWithoutSettingsGetsANewSettingsTableAtTheEnd", "agents_only.toml",
                   [](const fs::path& p) { return add_agent(p, bob()); }, "agents_only.add_bob.toml",
                   Reader::Project},
        GoldenCase{"AgentOrderAppendedToADottedArray", "dotted_settings.toml",
                   [](const fs::path& p) { return add_agent(p, bob()); }, "dotted_settings.add_bob.toml",
                   Reader::Project},
        GoldenCase{"AgentOrderAddedAsADottedKey", "dotted_no_order.toml",
                   [](const fs::path& p) { return add_agent(p, bob()); }, "dotted_no_order.add_bob.toml",
                   Reader::Project},
        GoldenCase{"AgentOrderAboveTheOnlySettingsSubTable", "implicit_settings.toml",
                   [](const fs::path& p) { return add_agent(p, bob()); }, "implicit_settings.add_bob.toml",
                   Reader::Project},
        GoldenCase{"AgentOrderOfAnotherTypeReplacedInPlace", "order_other_type.toml",
                   [](const fs::path& p) { return add_agent(p, bob()); }, "order_other_type.add_bob.toml",
                   Reader::Project},
        GoldenCase{"AgentOrderAddedAfterTheLastSettingsKey", "settings_plain.toml",
                   [](const fs::path& p) { return add_agent(p, bob()); }, "settings_plain.add_bob.toml",
                   Reader::Project},
        GoldenCase{"ProjectAgentsReplaceAMultiLineOrder", "settings_no_order.toml",
                   [](const fs::path& p) {
                     // The order of this list counts: the tables and the reply order are both
                     // written in it, as ProjectAgentsInANewFile shows with literal text.
                     return write_project_agents(p, {entry("alice", "Alice", "anthropic", "claude", "blue"), bob()});
                   },
                   "settings_no_order.write_two.toml", Reader::Project}),
    [](const testing::TestParamInfo<GoldenCase>& param_info) { return std::string(param_info.param.name); });

// One refused run. `message` is the whole text, including the "config validation error: " prefix,
// so rewording an error in the editor means changing it here too.
struct RefusalCase {
  const char* name;
  const char* input;  // nullptr: no file
  Operation operation;
  const char* message;
};

class EditorRefusal : public testing::TestWithParam<RefusalCase> {};

// Checks three things after a refusal: the exact message, the unchanged bytes, and the contents of
// the directory.
TEST_P(EditorRefusal, FailsWithTheMessageAndWritesNothing) {
  const RefusalCase& c = GetParam();
  test::TempDir dir;
  // Without an input, not even the .zarn directory exists, so the test can tell whether a refused
  // operation created it.
  const fs::path path = c.input ? dir.write(".zarn/settings.toml", fixture(c.input)) : dir / ".zarn/settings.toml";
  const auto done = c.operation(path);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), c.message);
  if (c.input) {
    EXPECT_EQ(file_text(path), fixture(c.input));
  } else {
    // Directories may be created only once the operation is certain to save. Making the parent
    // earlier would leave an empty .zarn behind here.
    EXPECT_FALSE(fs::exists(dir / ".zarn"));
  }
  // No temporary file is left beside it either.
  if (fs::exists(dir / ".zarn")) {
    // The one entry allowed is settings.toml itself; a leftover temporary file would make the
    // count 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / ".zarn"), fs::directory_iterator()), 1);
  }
}

// The cases cover names that already exist, names that are not found, and tables or arrays written
// in a form the editor will not extend. Name lookup is exact, so "Google" and "Bob" count as not
// found. The first case can pass an empty provider because the name is refused before its contents
// matter.
INSTANTIATE_TEST_SUITE_P(
    Cases, EditorRefusal,
    testing::Values(
        RefusalCase{"ProviderAlreadyThere", "user_tables.toml",
                    [](const fs::path& p) { return add_provider(p, "my anthropic", {}); },
                    "config validation error: provider \"my anthropic\" already exists"},
        RefusalCase{"NoProvidersTable", "settings_inline.toml",
                    [](const fs::path& p) { return remove_provider(p, "x"); },
                    "config validation error: provider \"x\" not found"},
        RefusalCase{"ProviderNameCaseMatters", "user_header.toml",
                    [](const fs::path& p) { return remove_provider(p, "Google"); },
                    "config validation error: provider \"Google\" not found"},
        RefusalCase{"RemoveProviderFromNoFile", nullptr, [](const fs::path& p) { return remove_provider(p, "a"); },
                    "config validation error: provider \"a\" not found"},
        RefusalCase{"RemoveAgentFromNoFile", nullptr, [](const fs::path& p) { return remove_agent(p, "a"); },
                    "config validation error: agent \"a\" not found"},
        RefusalCase{"AgentAlreadyThere", "project.toml", [](const fs::path& p) { return add_agent(p, bob()); },
                    "config validation error: agent \"bob\" already exists"},
        RefusalCase{"AgentNotThere", "project.toml", [](const fs::path& p) { return remove_agent(p, "Bob"); },
                    "config validation error: agent \"Bob\" not found"},
        RefusalCase{"ProjectAgentsOverAgents", "agents_only.toml",
                    [](const fs::path& p) { return write_project_agents(p, {bob()}); },
                    "config validation error: agents already exist in config file; use `zarn config add agent` "
                    "instead"},
        RefusalCase{"AddAgentToInlineAgents", "agents_inline.toml",
                    [](const fs::path& p) { return add_agent(p, bob()); },
                    "config validation error: 'agents' is not an array of tables"},
        RefusalCase{"ProjectAgentsOverInlineAgents", "agents_inline.toml",
                    [](const fs::path& p) { return write_project_agents(p, {bob()}); },
                    "config validation error: 'agents' is not an array of tables"},
        RefusalCase{"AddAgentWithInlineSettings", "settings_inline.toml",
                    [](const fs::path& p) { return add_agent(p, bob()); },
                    "config validation error: 'settings' is not a table"},
        RefusalCase{"OrderGivenAsATable", "order_table.toml", [](const fs::path& p) { return add_agent(p, bob()); },
                    "config validation error: 'settings.reply_order' is not an array"},
        RefusalCase{"ProjectAgentsWithInlineSettings", "settings_inline.toml",
                    [](const fs::path& p) { return write_project_agents(p, {bob()}); },
                    "config validation error: 'settings' is not a table"}),
    [](const testing::TestParamInfo<RefusalCase>& param_info) { return std::string(param_info.param.name); });

// TOML does not allow an inline table to be extended from outside its braces, so adding a
// [providers.b] header here would produce an invalid file. The editor refuses and leaves the text
// alone.
TEST(Editor, AddProviderRefusesAnInlineProvidersTable) {
  test::TempDir dir;
  const fs::path path = dir.write("settings.toml", "providers = { a = { type = \"openai\" } }\n");
  const auto done = add_provider(path, "b", {});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "config validation error: 'providers' is not a table");
  EXPECT_EQ(file_text(path), "providers = { a = { type = \"openai\" } }\n");
}

// Calls the in-memory step directly, with no file involved. A caller may go on using the document
// after a failure, so print() must still give the input exactly.
TEST(Editor, BuildAgentTableLeavesInlineAgentsAlone) {
  auto document = platform::toml::parse(fixture("agents_inline.toml"));
  ASSERT_TRUE(document);
  const auto built = build_agent_table(*document, bob());
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message(), "config validation error: 'agents' is not an array of tables");
  EXPECT_EQ(document->print(), fixture("agents_inline.toml"));
}

TEST(Editor, AddProviderToNoFileMakesAPrivateUserDirectoryAndFile) {
  test::TempDir dir;
  // Points HOME at the temporary directory, which makes dir/.zarn the user's own ~/.zarn and so
  // subject to the 0700 rule. The variable must stay in scope until the save is done.
  test::ScopedEnvironmentVariable home("HOME", dir.str());
  const fs::path path = dir / ".zarn/settings.toml";
  const ProviderConfig provider = provider_of(ProviderType::Anthropic, "sk-secret");
  ASSERT_TRUE(add_provider(path, "anthropic", provider));
  EXPECT_EQ(file_text(path), "[providers]\n\n[providers.anthropic]\ntype = \"anthropic\"\napi_key = \"sk-secret\"\n");
  // New files and directories are subject to the umask, so the expected modes are masked too. With
  // a umask of 022 the results are plainly 0700 and 0600; a stricter umask could take away more.
  EXPECT_EQ(mode_of(dir / ".zarn"), 0700 & ~process_umask());
  EXPECT_EQ(mode_of(path), 0600 & ~process_umask());
  const auto read = read_providers(path);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ(read->front().first, "anthropic");
  EXPECT_EQ(read->front().second.api_key, "sk-secret");
}

// Writing a key into an existing file must tighten its mode: 0644 without its group and other bits
// is 0600. The umask plays no part in the expected value because the mode derives from the
// existing file.
TEST(Editor, AKeyAddedToAnOpenFileClosesItToOthers) {
  test::TempDir dir;
  const fs::path path = dir.write("settings.toml", "# mine\n");
  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(add_provider(path, "p", provider_of(ProviderType::OpenAi, "k")));
  EXPECT_EQ(mode_of(path), 0600);
  EXPECT_EQ(file_text(path), "# mine\n\n[providers]\n\n[providers.p]\ntype = \"openai\"\napi_key = \"k\"\n");
}

TEST(Editor, AFileWithoutKeysKeepsItsModeAndAProjectDirectoryIsOrdinary) {
  test::TempDir dir;
  // HOME is a different directory here, so project/.zarn is not ~/.zarn and gets the ordinary
  // mode: 0777 less the umask, for example 0755 with 022.
  test::ScopedEnvironmentVariable home("HOME", (dir / "home").string());
  const fs::path path = dir / "project/.zarn/settings.toml";
  ASSERT_TRUE(add_agent(path, bob()));
  EXPECT_EQ(mode_of(dir / "project/.zarn"), 0777 & ~process_umask());
  EXPECT_EQ(mode_of(path), 0644 & ~process_umask());
  EXPECT_EQ(file_text(path),
            "[[agents]]\nname = \"bob\"\ndisplay_name = \"Bob\"\nprovider = \"openai\"\nmodel = \"gpt\"\n"
            "color = \"green\"\nenable_thinking = false\nenable_web_search = true\n\n[settings]\n"
            "reply_order = [\"bob\"]\n");
  ::chmod(path.c_str(), 0640);
  // The mode was set to 0640 beforehand because it differs from the 0644 a new file gets under a
  // common umask. A save that replaced the file without copying its mode would show up.
  ASSERT_TRUE(remove_agent(path, "bob"));
  EXPECT_EQ(mode_of(path), 0640);
  // Removing the last agent leaves the reply order as an empty array and does not delete the key.
  // The blank line that stood before [settings] also stays, now as the first line.
  EXPECT_EQ(file_text(path), "\n[settings]\nreply_order = []\n");
}

// Starts with neither file nor directory. Both tables come out in list order, separated by a blank
// line, and the new [settings] table follows with the names in the same order.
TEST(Editor, ProjectAgentsInANewFile) {
  test::TempDir dir;
  const fs::path path = dir / ".zarn/settings.toml";
  ASSERT_TRUE(write_project_agents(path, {entry("a", "A", "p", "m", "red"), entry("b", "B", "p", "m", "blue")}));
  const std::string agent_a =
      "[[agents]]\nname = \"a\"\ndisplay_name = \"A\"\nprovider = \"p\"\nmodel = \"m\"\ncolor = \"red\"\n"
      "enable_thinking = false\nenable_web_search = false\n";
  const std::string agent_b =
      "[[agents]]\nname = \"b\"\ndisplay_name = \"B\"\nprovider = \"p\"\nmodel = \"m\"\ncolor = \"blue\"\n"
      "enable_thinking = false\nenable_web_search = false\n";
  EXPECT_EQ(file_text(path), agent_a + "\n" + agent_b + "\n[settings]\nreply_order = [\"a\", \"b\"]\n");
  const auto read = read_agents_settings(path);
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_EQ(read->agents.size(), 2u);
  EXPECT_EQ(read->agents[1].color, "blue");
  EXPECT_EQ(read->settings.reply_order, (std::vector<std::string>{"a", "b"}));
}

// The order already names bob although no such agent table exists. Only a duplicate table is
// refused; the order is appended to without looking for the name, so bob ends up in it twice.
TEST(Editor, AddAgentKeepsANameThatIsAlreadyInTheOrder) {
  test::TempDir dir;
  const fs::path path = dir.write("s.toml", "[settings]\nreply_order = [\"bob\"]\n");
  ASSERT_TRUE(add_agent(path, bob()));
  const auto read = read_agents_settings(path);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->settings.reply_order, (std::vector<std::string>{"bob", "bob"}));
}

// Absent or empty, the order is file order: the new agent joins it last, after those before it.
TEST(Editor, AddAgentWithoutAnOrderKeepsTheFileOrder) {
  const std::string alice = fixture("agents_only.toml");
  // In the first two cases the order is absent or empty, so alice is taken from the tables before
  // bob is added. In the third she is already listed and is not added again. In the last there is
  // no earlier agent, so bob stands alone.
  const struct {
    std::string input;
    std::string order_line;
  } cases[] = {
      {alice + "\n[settings]\nlanguage = \"en\"\n", "reply_order = [\"alice\", \"bob\"]"},
      {alice + "\n[settings]\nreply_order = [] # file order\n", "reply_order = [\"alice\", \"bob\"] # file order"},
      {alice + "\n[settings]\nreply_order = [\"alice\"]\n", "reply_order = [\"alice\", \"bob\"]"},
      {"[settings]\nreply_order = []\n", "reply_order = [\"bob\"]"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const fs::path path = dir.write("s.toml", c.input);
    ASSERT_TRUE(add_agent(path, bob())) << c.input;
    // The added line break makes the match run to the end of the line, so the second case also
    // proves that the trailing comment survived and that nothing was written after it.
    EXPECT_NE(file_text(path).find(c.order_line + "\n"), std::string::npos) << c.input << "\n--\n" << file_text(path);
  }
}

// The elements left keep the spacing they were written with.
TEST(Editor, RemoveAgentTakesTheOrderEntryWithItsOwnSeparator) {
  // These tables hold nothing but a name. Removal needs no more than that, although reading a file
  // through read_agents_settings requires further fields such as `model`.
  const std::string agents = "[[agents]]\nname = \"a\"\n\n[[agents]]\nname = \"b\"\n\n[[agents]]\nname = \"c\"\n";
  // Removing "b" from the first array takes the text from the quote of "b" up to the quote of "c",
  // so "c" inherits the two spaces before "b". Removing the last element takes the comma before it
  // instead and keeps the space before the bracket. In the multi-line array the comment "# second"
  // goes with its element, while "# first" stays. An array left without elements becomes plain [].
  const struct {
    std::string order;
    std::string removed;
    std::string left;
  } cases[] = {
      {R"([ "a",  "b" , "c" ])", "b", R"([ "a",  "c" ])"},
      {R"([ "a",  "b" , "c" ])", "a", R"([ "b" , "c" ])"},
      {R"([ "a",  "b" , "c" ])", "c", R"([ "a",  "b" ])"},
      {"[\n  \"a\", # first\n  \"b\", # second\n  \"c\",\n]", "b", "[\n  \"a\", # first\n  \"c\",\n]"},
      {R"([ "b" ])", "b", "[]"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    // The settings come first so that the order ends at the first blank line; the assertion below
    // cuts the text there. An order containing a blank line would break that cut.
    const fs::path path = dir.write("s.toml", "[settings]\nreply_order = " + c.order + "\n\n" + agents);
    ASSERT_TRUE(remove_agent(path, c.removed)) << c.order;
    const std::string text = file_text(path);
    EXPECT_EQ(text.substr(0, text.find("\n\n")), "[settings]\nreply_order = " + c.left) << c.order << " - " << c.removed;
  }
}

// The two tables differ only in display_name, which shows that the first was removed. The result
// equals `two` including its leading line break, so the separator before the next table is left in
// place.
TEST(Editor, RemoveAgentTakesOnlyTheFirstOfTwoTablesOfThatName) {
  test::TempDir dir;
  const std::string one = "[[agents]]\nname = \"x\"\ndisplay_name = \"1\"\nprovider = \"p\"\nmodel = \"m\"\ncolor = \"red\"\n";
  const std::string two = "\n[[agents]]\nname = \"x\"\ndisplay_name = \"2\"\nprovider = \"p\"\nmodel = \"m\"\ncolor = \"red\"\n";
  const fs::path path = dir.write("s.toml", one + two);
  ASSERT_TRUE(remove_agent(path, "x"));
  EXPECT_EQ(file_text(path), two);
}

// With no reply order to clean up, removal must not create a [settings] table. The unrelated
// [[allow_rules]] table stays, with the blank line before it.
TEST(Editor, RemoveAgentWithoutSettingsRemovesOnlyTheTable) {
  test::TempDir dir;
  const fs::path path = dir.write("s.toml", fixture("agents_only.toml") + "\n[[allow_rules]]\ntool = \"x\"\n");
  ASSERT_TRUE(remove_agent(path, "alice"));
  EXPECT_EQ(file_text(path), "\n[[allow_rules]]\ntool = \"x\"\n");
}

TEST(Editor, ASymlinkedFileIsWrittenThroughToItsTarget) {
  test::TempDir dir;
  const fs::path target = dir.write("real/settings.toml", fixture("project.toml"));
  // The link target is relative to the .zarn directory that holds the link, not to the working
  // directory of the test.
  const fs::path link = dir.link(".zarn/settings.toml", "../real/settings.toml");
  ASSERT_TRUE(remove_agent(link, "bob"));
  // A rename onto the link's own path would replace the link with a regular file. It must remain a
  // link, and the new text must be in the target.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(file_text(target), fixture("project.remove_bob.toml"));
}

TEST(Editor, ReadFailures) {
  test::TempDir dir;
  // A directory at the settings path exists but cannot be read as a file, so it must give a Read
  // error and not pass for a missing file, which would load as an empty document.
  const fs::path directory = dir.mkdir("settings.toml");
  const auto loaded = load_config_document(directory);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind, ConfigError::Kind::Read);
  EXPECT_FALSE(read_providers(directory));
  EXPECT_FALSE(add_agent(directory, bob()));

  // The byte 0xff cannot occur in UTF-8. That is reported as a Read error, before TOML syntax is
  // considered, unlike the unclosed header below, which is a Parse error with a line number.
  const fs::path invalid = dir.write("bad.toml", "name = \"\xff\"\n");
  EXPECT_EQ(load_config_document(invalid).error().kind, ConfigError::Kind::Read);

  const fs::path broken = dir.write("broken.toml", "[settings\n");
  const auto parsed = add_agent(broken, bob());
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().kind, ConfigError::Kind::Parse);
  EXPECT_NE(parsed.error().message().find("line 1"), std::string::npos) << parsed.error().message();
  EXPECT_EQ(file_text(broken), "[settings\n");
}

// The same file satisfies one reader and fails the other: read_providers ignores the agent that
// lacks a model, while read_agents_settings rejects it. An absent file or absent settings give
// empty results and no error.
TEST(Editor, PartialReaders) {
  test::TempDir dir;
  const fs::path path = dir.write("s.toml", fixture("read_bad_agent.toml"));
  const auto providers = read_providers(path);
  ASSERT_TRUE(providers) << providers.error().message();
  ASSERT_EQ(providers->size(), 1u);
  EXPECT_EQ(providers->front().second.api_key_env, "OPENAI_API_KEY");

  const auto agents = read_agents_settings(path);
  ASSERT_FALSE(agents);
  EXPECT_EQ(agents.error().kind, ConfigError::Kind::Parse);
  EXPECT_NE(agents.error().message().find("missing field `model`"), std::string::npos) << agents.error().message();

  const auto none = read_agents_settings(dir / "absent.toml");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->agents.empty());
  const auto no_settings = read_agents_settings(dir.write("a.toml", fixture("agents_only.toml")));
  ASSERT_TRUE(no_settings);
  EXPECT_EQ(no_settings->agents.size(), 1u);
  EXPECT_TRUE(no_settings->settings.reply_order.empty());
  EXPECT_TRUE(read_providers(dir / "absent.toml")->empty());
}

TEST(Editor, WhatIsWrittenReadsBackAsGiven) {
  test::TempDir dir;
  const fs::path user = dir.write("user.toml", fixture("user_tables.toml"));
  ASSERT_TRUE(add_provider(user, "local", local_provider()));
  const auto providers = read_providers(user);
  ASSERT_TRUE(providers) << providers.error().message();
  // Looks the provider up by name because read_providers returns its entries in no defined order.
  const auto local = std::find_if(providers->begin(), providers->end(), [](const auto& p) { return p.first == "local"; });
  ASSERT_NE(local, providers->end());
  EXPECT_EQ(local->second.api_key_env, "");
  EXPECT_EQ(local->second.base_url, "http://127.0.0.1:8080/v1");
  EXPECT_EQ(local->second.extra_headers, local_provider().extra_headers);
  // An unset optional must be left out of the file, so it reads back as unset and not as an empty
  // string.
  EXPECT_EQ(local->second.api_key, std::nullopt);

  const fs::path project = dir.write("project.toml", fixture("project.toml"));
  ASSERT_TRUE(add_agent(project, dave()));
  const auto agents = read_agents_settings(project);
  ASSERT_TRUE(agents) << agents.error().message();
  ASSERT_EQ(agents->agents.size(), 4u);
  const AgentConfig& added = agents->agents.back();
  EXPECT_EQ(added.name, "dave");
  EXPECT_EQ(added.display_name, "Dave \"D\"");
  EXPECT_EQ(added.system_prompt, "Be brief.\nCite sources.");
  EXPECT_EQ(added.api_type, ApiType::Chat);
  EXPECT_TRUE(added.enable_thinking);
  // AgentEntry has no `tools` field, so nothing was written for it; true is what the reader
  // supplies when the key is missing.
  EXPECT_TRUE(added.tools);
  // The earlier repeated "bob" is kept: adding an agent appends its name and does not tidy the
  // rest of the order.
  EXPECT_EQ(agents->settings.reply_order, (std::vector<std::string>{"alice", "bob", "carol", "bob", "dave"}));
}

// Every cut of a settings file either fails to parse or takes a new agent table without losing
// a byte of what was there.
TEST(Editor, EveryTruncationEitherFailsOrKeepsItsBytes) {
  const std::string whole = fixture("project.toml");
  // Both ends are included: size 0 gives an empty document, and the last pass uses the whole file.
  for (std::size_t size = 0; size <= whole.size(); ++size) {
    auto document = platform::toml::parse(whole.substr(0, size));
    if (!document) continue;
    const std::string before = document->print();
    if (!build_agent_table(*document, bob())) continue;  // a cut that leaves `agents` of another form
    const std::string after = document->print();
    ASSERT_TRUE(platform::toml::parse(after)) << size;
    // The new table is one inserted run of text: what is left around it is the old text.
    std::size_t prefix = 0;
    while (prefix < before.size() && before[prefix] == after[prefix]) ++prefix;
    // If "ab" became "aXb", the common prefix is 1 and the suffix 1, and both texts end in "b".
    // The check also holds when the inserted text begins like the text after it: the prefix then
    // runs further and the suffix gets shorter by as much.
    const std::size_t suffix = before.size() - prefix;
    EXPECT_EQ(after.substr(after.size() - suffix), before.substr(prefix)) << size;
    EXPECT_NE(after.find("[[agents]]\nname = \"bob\"\n"), std::string::npos) << size;
  }
}

// A save that runs into the file size limit must leave the old file as it was.
TEST(Editor, AFailedSaveLeavesTheOldFileWhole) {
  test::TempDir dir;
  const fs::path path = dir.write(".zarn/settings.toml", fixture("project.toml"));
  // The size limit is lowered in a child process because an unprivileged process cannot raise a
  // hard limit again, and the remaining tests still have to write files.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default SIGXFSZ kills the process that exceeds the limit. Once ignored, the write fails
    // with an error instead, which the editor can report.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64, 64};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const auto done = add_agent(path, dave());
    // The child passes its result back as an exit status, since a GoogleTest failure recorded
    // there would not reach the parent. It leaves through _exit, which runs no destructors, so its
    // copy of `dir` does not delete the directory the parent is about to inspect.
    const bool reported = !done && done.error().kind == ConfigError::Kind::Read &&
                          done.error().message().starts_with("failed to read config file: ");
    ::_exit(reported ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Tells an ordinary exit from death by a signal; the exit status on the next line has meaning
  // only for the former.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(file_text(path), fixture("project.toml"));
  // Finding settings.toml alone shows that the partly written temporary file was removed when the
  // save failed.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / ".zarn"), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace zarn::config
