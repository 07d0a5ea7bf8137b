/*
 * Runs skill discovery over SKILL.md files written below a temporary project and home, and checks
 * the skills returned and the warnings logged. The fixture gives each test its own directories and
 * points HOME at the temporary one, so skills of the user running the tests stay out of the
 * results. Where warnings matter, a LogCapture is opened just before discover_skills and its lines
 * are taken just after, so they cover that one call.
 */
#include "core/skill/discovery.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "core/skill/project_and_home_test_support.hpp"
#include "support/log_capture.hpp"

namespace zarn::core::skill {
namespace {

namespace stdfs = std::filesystem;
using zarn::test::LogCapture;
using zarn::test::lines_containing;
using test::quoted;
using test::ScopedEnv;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Builds a file with the two required fields and a one-line body. Values go in unquoted, so text
// with a meaning in YAML, such as a leading bracket, would change what is parsed.
std::string skill_file(std::string_view name, std::string_view description = "Does things.") {
  return "---\nname: " + std::string(name) + "\ndescription: " + std::string(description) + "\n---\nSteps.\n";
}

// Keeps the order of the result, so an ElementsAre on the names also checks that discovery sorts
// them.
std::vector<std::string> names_of(const std::vector<Skill>& skills) {
  std::vector<std::string> names;
  for (const auto& skill : skills) names.push_back(skill.name);
  return names;
}

// The pointer leads into `skills` and holds only while that vector is alive and unchanged. An
// unknown name gives nullptr, which the tests use to show that a file was not picked up.
const Skill* find(const std::vector<Skill>& skills, std::string_view name) {
  const auto it = std::ranges::find(skills, name, &Skill::name);
  return it == skills.end() ? nullptr : &*it;
}

class SkillDiscovery : public test::ProjectAndHome {};

TEST_F(SkillDiscovery, SearchDirectoriesComeInPriorityOrderFromHomeOrProfile) {
  const std::vector<stdfs::path> project_dirs = {project / ".zarn/skills", project / ".agents/skills",
                                                 project / ".claude/skills"};
  // Copies the three project directories and adds the same three below `base`, so index 3 is the
  // first one that depends on the home directory.
  auto with_home = [&](const stdfs::path& base) {
    auto dirs = project_dirs;
    for (const char* hidden : {".zarn", ".agents", ".claude"}) dirs.push_back(base / hidden / "skills");
    return dirs;
  };
  EXPECT_EQ(skill_search_dirs(project, "skills"), with_home(home));
  {
    ScopedEnv no_home("HOME", std::nullopt);
    ScopedEnv profile("USERPROFILE", "/profile");
    EXPECT_EQ(skill_search_dirs(project, "skills"), with_home("/profile"));
    // This guard remembers "/profile" as the old value. Guards end in reverse order, so that value
    // returns first and the variable's original value last.
    ScopedEnv no_profile("USERPROFILE", std::nullopt);
    EXPECT_EQ(skill_search_dirs(project, "skills"), project_dirs);
  }
  // An empty HOME still counts as set: the home entries become relative paths and USERPROFILE is
  // not consulted.
  ScopedEnv empty_home("HOME", "");
  EXPECT_EQ(skill_search_dirs(project, "agents").at(3), stdfs::path(".zarn/agents"));
}

TEST_F(SkillDiscovery, EarlierDirectoriesWinAndCollisionsAreLogged) {
  // Three names collide at different borders: review between project and home, lint between two
  // project directories, deploy between home and an extra directory.
  const auto kept = tree.write("project/.zarn/skills/review/SKILL.md", skill_file("review", "Project review."));
  const auto dropped = tree.write("home/.claude/skills/review/SKILL.md", skill_file("review", "Home review."));
  tree.write("project/.agents/skills/lint/SKILL.md", skill_file("lint", "Agents lint."));
  const auto lint_dropped = tree.write("project/.claude/skills/lint/SKILL.md", skill_file("lint", "Claude lint."));
  tree.write("home/.zarn/skills/deploy/SKILL.md", skill_file("deploy"));
  tree.write("extra/deploy/SKILL.md", skill_file("deploy", "Extra deploy."));
  // The level is a number in YAML, yet metadata holds text, so "2" is expected below.
  tree.write("extra/format/SKILL.md",
             "---\nname: format\ndescription: Formats.\ncompatibility: any\nmetadata:\n  owner: me\n  level: 2\n---\n");

  LogCapture log;
  const auto skills = discover_skills(project, {tree / "extra", tree / "missing"});
  const auto lines = log.lines();

  EXPECT_THAT(names_of(skills), ElementsAre("deploy", "format", "lint", "review"));
  EXPECT_EQ(find(skills, "review")->location, kept);
  EXPECT_EQ(find(skills, "review")->directory, kept.parent_path());
  EXPECT_EQ(find(skills, "review")->description, "Project review.");
  EXPECT_EQ(find(skills, "lint")->description, "Agents lint.");
  EXPECT_EQ(find(skills, "deploy")->location, home / ".zarn/skills/deploy/SKILL.md");
  const Skill& format = *find(skills, "format");
  EXPECT_EQ(format.compatibility, "any");
  EXPECT_EQ(format.metadata, (std::map<std::string, std::string>{{"level", "2"}, {"owner", "me"}}));
  // A file without metadata gives nullopt, which differs from an empty map.
  EXPECT_EQ(find(skills, "lint")->metadata, std::nullopt);

  const std::string prefix =
      "WARN zarn_core::skill::discovery: skill name collision, keeping higher-priority version skill_name=";
  // Warnings follow the search order, not the names: lint collides in the third directory, review
  // in the sixth and deploy in the extra one after them.
  EXPECT_THAT(lines_containing(lines, "collision"),
              ElementsAre(prefix + "\"lint\" shadowed_by=" + quoted(project / ".agents/skills/lint/SKILL.md") +
                              " new_location=" + quoted(lint_dropped),
                          prefix + "\"review\" shadowed_by=" + quoted(kept) + " new_location=" + quoted(dropped),
                          prefix + "\"deploy\" shadowed_by=" + quoted(home / ".zarn/skills/deploy/SKILL.md") +
                              " new_location=" + quoted(tree / "extra/deploy/SKILL.md")));
  // An extra directory that does not exist is passed over without a log line.
  EXPECT_THAT(lines_containing(lines, "missing"), IsEmpty());
}

TEST_F(SkillDiscovery, DepthLimitSkippedDirectoriesAndFileNames) {
  struct Case {
    std::string relative;  // below project/.zarn/skills
    bool found;
  };
  // Three directories below the root are still searched (a/b/c), four are not (d/e/f/g). Skipped
  // directories are matched by their whole name, also below the first level, so `builds` is
  // entered although `build` is not. The file name must match in case as well.
  const std::vector<Case> cases = {
      {"a/b/c/SKILL.md", true},
      {"d/e/f/g/SKILL.md", false},
      {"node_modules/pkg/SKILL.md", false},
      {"x/node_modules/SKILL.md", false},
      {"y/build/z/SKILL.md", false},
      {".git/SKILL.md", false},
      {"t/target/SKILL.md", false},
      {"__pycache__/SKILL.md", false},
      {".venv/SKILL.md", false},
      {"dist/SKILL.md", false},
      {"lower/skill.md", false},
      {"mixed/Skill.md", false},
      {"near/builds/SKILL.md", true},
  };
  // The index gives each file its own name, s0 to s12, so no collision can hide a result.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    tree.write("project/.zarn/skills/" + cases[i].relative, skill_file("s" + std::to_string(i)));
  }
  // The skip list applies to a root too. It is passed a second time with a trailing slash because
  // such a path has an empty last component, which a plain look at the file name would not
  // recognise as `build`.
  tree.write("extra/build/SKILL.md", skill_file("in-build"));
  tree.write("elsewhere/SKILL.md", skill_file("linked"));
  // A SKILL.md that is itself a link is ignored, unlike a sub-agent definition, which may be a
  // link to a regular file.
  tree.link("project/.zarn/skills/linked/SKILL.md", tree / "elsewhere/SKILL.md");

  const auto skills = discover_skills(project, {tree / "extra/build", tree / "extra/build/"});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(find(skills, "s" + std::to_string(i)) != nullptr, cases[i].found) << cases[i].relative;
  }
  EXPECT_EQ(find(skills, "in-build"), nullptr);
  EXPECT_EQ(find(skills, "linked"), nullptr);
}

TEST_F(SkillDiscovery, UnusableFilesAreSkippedWithTheirReason) {
  struct Case {
    std::string directory;
    std::string content;
    std::string error;  // the start of the logged error
  };
  // Expected errors start with the quote that opens the logged value; those without a closing
  // quote leave the rest of the message unchecked. With both fields absent, name is the one
  // reported. The byte \xff is not valid UTF-8 and fails as a read error, before any YAML error.
  const std::vector<Case> cases = {
      {"plain", "Just text.\n", "\"invalid YAML frontmatter: no YAML frontmatter found\""},
      {"unclosed", "---\nname: unclosed\ndescription: d\n", "\"invalid YAML frontmatter: no YAML frontmatter found\""},
      {"noname", "---\ndescription: d\n---\n", "\"missing required field: name\""},
      {"emptyname", "---\nname: ''\ndescription: d\n---\n", "\"missing required field: name\""},
      {"neither", "---\nlicense: MIT\n---\n", "\"missing required field: name\""},
      {"nodescription", "---\nname: nodescription\ndescription:\n---\n", "\"missing required field: description\""},
      {"twice", "---\nname: twice\nname: again\ndescription: d\n---\n", "\"invalid YAML frontmatter: "},
      {"listname", "---\nname: [a, b]\ndescription: d\n---\n", "\"invalid YAML frontmatter: "},
      {"nested", "---\nname: nested\ndescription: d\nmetadata:\n  a: {b: c}\n---\n", "\"invalid YAML frontmatter: "},
      {"quote", "---\nname: \"quote\ndescription: d\n---\n", "\"invalid YAML frontmatter: "},
      {"binary", "---\nname: binary\ndescription: \xff\n---\n", "\"failed to read SKILL.md: "},
  };
  for (const auto& c : cases) tree.write("project/.zarn/skills/" + c.directory + "/SKILL.md", c.content);
  // Blank lines before the front matter are accepted, and a list is allowed in allowed-tools
  // although it is refused in name.
  tree.write("project/.zarn/skills/spaced/SKILL.md",
             " \n\t\n---\nname: spaced\ndescription: d\nlicense: MIT\nallowed-tools: [a]\n---\nBody");

  LogCapture log;
  const auto skills = discover_skills(project, {});
  const auto lines = log.lines();

  EXPECT_THAT(names_of(skills), ElementsAre("spaced"));
  for (const auto& c : cases) {
    const auto path = project / ".zarn/skills" / c.directory / "SKILL.md";
    const auto logged = lines_containing(lines, "path=" + quoted(path));
    // Stops the test here if there is no line, since logged[0] is read next. Exactly one line also
    // shows that a bad file is reported once.
    ASSERT_EQ(logged.size(), 1u) << c.directory;
    EXPECT_THAT(logged[0], StartsWith("WARN zarn_core::skill::discovery: failed to parse SKILL.md, skipping path=" +
                                      quoted(path) + " error=" + c.error));
  }
}

TEST_F(SkillDiscovery, NameWarningsKeepTheSkill) {
  const std::string name64(64, 'n');
  const std::string name65 = std::string(64, 'n') + "\xC3\xA9";  // 65 characters, 66 bytes
  tree.write("project/.zarn/skills/" + name64 + "/SKILL.md", skill_file(name64));
  tree.write("project/.zarn/skills/long/SKILL.md", skill_file(name65));
  // A SKILL.md directly in the root is a skill as well. Its directory is the root, so its name is
  // compared with "skills" and the mismatch is logged.
  tree.write("project/.zarn/skills/SKILL.md", skill_file("top"));
  tree.write("project/.zarn/skills/other/SKILL.md", skill_file("skills"));

  LogCapture log;
  const auto skills = discover_skills(project, {});
  const auto lines = log.lines();

  EXPECT_THAT(names_of(skills), ElementsAre(name64, name65, "skills", "top"));
  EXPECT_EQ(find(skills, "top")->directory, project / ".zarn/skills");
  const std::string target = "WARN zarn_core::skill::discovery: ";
  // One line only: name64 sits exactly at the limit and passes.
  EXPECT_THAT(lines_containing(lines, "exceeds"),
              ElementsAre(target + "skill name exceeds 64 characters skill_name=\"" + name65 + "\""));
  // Unordered, so that the test does not depend on the order in which sibling directories are
  // walked.
  EXPECT_THAT(lines_containing(lines, "does not match"),
              ::testing::UnorderedElementsAre(
                  target + "skill name does not match directory name skill_name=\"" + name65 + "\" dir_name=\"long\"",
                  target + "skill name does not match directory name skill_name=\"top\" dir_name=\"skills\"",
                  target + "skill name does not match directory name skill_name=\"skills\" dir_name=\"other\""));
}

TEST_F(SkillDiscovery, LinksBackUpTheTreeEndTheWalkAndFilesAreReadOnce) {
  tree.write("project/.zarn/skills/review/SKILL.md", skill_file("review"));
  // Both links lead back above the directory they are in: `up` to the skills root, `top` to the
  // project that contains it. Following them without remembering visited directories would go
  // round in circles.
  tree.link("project/.zarn/skills/review/up", "..");
  tree.link("project/.zarn/skills/review/top", project);
  tree.link("project/.agents/skills", "../.zarn/skills");   // a root that is another root
  tree.link("home/.zarn/skills", home);                     // a root that is its own ancestor
  tree.write("home/.claude/skills/x/SKILL.md", skill_file("x"));

  LogCapture log;
  // The extra roots repeat the first root and add the project above it, from where review is three
  // levels down and so within the depth limit.
  const auto skills = discover_skills(project, {project / ".zarn/skills", project});
  const auto lines = log.lines();

  EXPECT_THAT(names_of(skills), ElementsAre("review", "x"));
  // A file reached again by another path must not be reported as colliding with itself.
  EXPECT_THAT(lines_containing(lines, "collision"), IsEmpty());
}

}  // namespace
}  // namespace zarn::core::skill
