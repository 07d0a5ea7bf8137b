/*
 * Writes agent definition files into a temporary project and home, runs discover_sub_agents on the
 * project, and compares the returned definitions and the captured log lines with what each file
 * should give. The tests share the fixture's directory tree and follow one order: files and links
 * first, then the log capture where warnings matter, then discovery. Cases sit in tables, so a new
 * file format rule usually needs a new row and no new code.
 */
#include "core/sub_agent/discovery.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "core/skill/project_and_home_test_support.hpp"
#include "support/log_capture.hpp"

namespace zarn::core::sub_agent {
namespace {

namespace stdfs = std::filesystem;
using zarn::test::LogCapture;
using zarn::test::lines_containing;
using test::quoted;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class SubAgentDiscovery : public test::ProjectAndHome {};

TEST_F(SubAgentDiscovery, DefinitionFieldsComeFromTheFrontMatter) {
  struct Case {
    std::string file;
    std::string content;
    std::optional<std::string> color;
    std::uint32_t max_turns;
    std::string system_prompt;
  };
  // Absent turn limits give 30, while a written 0 stays 0 instead of falling back to the default.
  // `maxTurns: 12` is read like `max_turns`, the extra keys `tools` and `model` are ignored, and
  // CRLF front matter is accepted with the body's own CRLF kept.
  const std::vector<Case> cases = {
      {"plain.md", "---\nname: plain\ndescription: Plain one.\n---\nYou review.\n", std::nullopt, 30, "You review.\n"},
      {"alias.md", "---\nname: alias\ndescription: d\nmaxTurns: 12\ncolor: cyan\n---\nBody", "cyan", 12, "Body"},
      {"zero.md", "---\nname: zero\ndescription: d\nmax_turns: 0\n---\n", std::nullopt, 0, ""},
      {"extra.md", "---\nname: extra\ndescription: d\ntools: [read_file]\nmodel: x\n---\nB", std::nullopt, 30, "B"},
      {"crlf.md", "---\r\nname: crlf\r\ndescription: d\r\n---\r\nLine\r\n", std::nullopt, 30, "Line\r\n"},
  };
  for (const auto& c : cases) tree.write("project/.zarn/agents/" + c.file, c.content);

  const auto definitions = discover_sub_agents(project);
  ASSERT_EQ(definitions.size(), cases.size());
  for (const auto& c : cases) {
    // Looked up by path because the result is ordered by name (alias, crlf, extra, plain, zero),
    // not in table order.
    const auto it = std::ranges::find(definitions, project / ".zarn/agents" / c.file, &SubAgentDefinition::path);
    ASSERT_NE(it, definitions.end()) << c.file;
    EXPECT_EQ(it->name + ".md", c.file);
    EXPECT_EQ(it->color, c.color) << c.file;
    EXPECT_EQ(it->max_turns, c.max_turns) << c.file;
    EXPECT_EQ(it->system_prompt, c.system_prompt) << c.file;
  }
  EXPECT_EQ(definitions.front().name, "alias");  // sorted by name
}

TEST_F(SubAgentDiscovery, UnusableFilesAreLoggedAndSkipped) {
  struct Case {
    std::string file;
    std::string content;
    std::string error;  // the start of the logged error text
  };
  // The expected texts begin with a quote because the error is logged quoted, and those for YAML
  // and read errors stop early so the underlying wording stays open. `neither.md` lacks both
  // fields and is reported for the name, which is checked first. The bytes c3 28 are not valid
  // UTF-8, so `binary.md` fails at reading.
  const std::vector<Case> cases = {
      {"none.md", "Just a prompt.\n", "\"no YAML frontmatter found\""},
      {"both.md", "---\nname: both\ndescription: d\nmax_turns: 3\nmaxTurns: 4\n---\n", "\"invalid YAML: "},
      {"quoted.md", "---\nname: quoted\ndescription: d\nmax_turns: \"3\"\n---\n", "\"invalid YAML: "},
      {"negative.md", "---\nname: negative\ndescription: d\nmax_turns: -3\n---\n", "\"invalid YAML: "},
      {"empty.md", "---\n# nothing\n---\nBody\n", "\"invalid YAML: "},
      {"list.md", "---\n- name\n---\n", "\"invalid YAML: "},
      {"emptyname.md", "---\nname: \"\"\ndescription: d\n---\n", "\"missing required field: name\""},
      {"nodescription.md", "---\nname: nodescription\n---\n", "\"missing required field: description\""},
      {"neither.md", "---\ncolor: red\n---\n", "\"missing required field: name\""},
      {"binary.md", "---\nname: binary\ndescription: \xc3\x28\n---\n", "\"failed to read file: "},
  };
  for (const auto& c : cases) tree.write("project/.zarn/agents/" + c.file, c.content);
  // Well-formed on purpose: just the file name or the place can keep the next four files out.
  const std::string valid = "---\nname: ignored\ndescription: d\n---\n";
  tree.write("project/.zarn/agents/upper.MD", valid);
  tree.write("project/.zarn/agents/.md", valid);
  tree.write("project/.zarn/agents/nested/deep.md", valid);
  tree.write("project/.zarn/agents/notes.txt", valid);

  LogCapture log;
  const auto definitions = discover_sub_agents(project);
  const auto lines = log.lines();

  EXPECT_THAT(definitions, IsEmpty());
  for (const auto& c : cases) {
    const auto path = project / ".zarn/agents" / c.file;
    const auto logged = lines_containing(lines, "path=" + quoted(path));
    // Fatal, as the next check indexes logged[0].
    ASSERT_EQ(logged.size(), 1u) << c.file;
    EXPECT_THAT(logged[0], StartsWith("WARN zarn_core::sub_agent::discovery: failed to parse sub-agent definition, "
                                      "skipping path=" + quoted(path) + " error=" + c.error));
  }
  // Equal counts show that the four ignored files left no warning either.
  EXPECT_EQ(lines.size(), cases.size());
}

TEST_F(SubAgentDiscovery, ProjectDefinitionsShadowHomeOnesAndLinksAreRead) {
  const auto kept =
      tree.write("project/.claude/agents/reviewer.md", "---\nname: reviewer\ndescription: Project.\n---\n");
  // Same name as the project file, so home's `.zarn` loses even to the project's `.claude`.
  const auto dropped = tree.write("home/.zarn/agents/reviewer.md", "---\nname: reviewer\ndescription: Home.\n---\n");
  tree.write("elsewhere/writer.md", "---\nname: writer\ndescription: Linked.\n---\nWrite.");
  // The definition is expected under the link's own path, not under its target's.
  const auto link = tree.link("home/.agents/agents/writer.md", tree / "elsewhere/writer.md");

  LogCapture log;
  const auto definitions = discover_sub_agents(project);
  const auto lines = log.lines();

  ASSERT_EQ(definitions.size(), 2u);
  EXPECT_EQ(definitions[0].name, "reviewer");
  EXPECT_EQ(definitions[0].description, "Project.");
  EXPECT_EQ(definitions[0].path, kept);
  EXPECT_EQ(definitions[1].path, link);
  EXPECT_EQ(definitions[1].system_prompt, "Write.");
  // Exactly one line: the collision is reported, and reading through the link adds no warning.
  EXPECT_THAT(lines, ElementsAre("WARN zarn_core::sub_agent::discovery: sub-agent name collision, keeping "
                                 "higher-priority version agent_name=\"reviewer\" shadowed_by=" +
                                 quoted(kept) + " new_location=" + quoted(dropped)));
}

}  // namespace
}  // namespace zarn::core::sub_agent
