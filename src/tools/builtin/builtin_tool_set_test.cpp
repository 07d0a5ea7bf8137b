/*
 * Builds real tool sets over temporary folders and checks them through lookups and calls. The
 * tests cover which tools a set holds and in what order, that two sets keep separate skill state,
 * that the workspace flag reaches the file tools and that withheld variables stay out of the
 * shell. The last one compares argument_error, asked beforehand, with the error of the actual
 * call.
 */
#include "tools/builtin/builtin_tool_set.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/process/child_environment.hpp"
#include "tools/builtin/argument_schema.hpp"
#include "support/scoped_env.hpp"
#include "tools/tool_call_test_support.hpp"

namespace zarn::tools::builtin {
namespace {

using testing::args;
using testing::call_tool;
using testing::TempDir;

std::vector<std::string> definition_names(const ToolSet& set) {
  std::vector<std::string> names;
  for (const ToolDefinition& definition : set.definitions) names.push_back(definition.name);
  return names;
}

const std::vector<std::string> kSeven = {"read_file", "glob", "grep", "write_file", "edit_file", "shell", "fetch_url"};

TEST(BuiltinToolSet, WithoutSkillsHoldsTheSevenInOrder) {
  TempDir root;
  const auto set = build_builtin_tool_set(root.path(), true, {});
  EXPECT_EQ(definition_names(*set), kSeven);
  // Looking each tool up by name and asking it its own name catches a definition registered with
  // the wrong tool object.
  for (const std::string& name : kSeven) {
    const Tool* tool = find_tool(*set, name);
    ASSERT_NE(tool, nullptr) << name;
    EXPECT_EQ(tool->name(), name);
  }
  EXPECT_EQ(find_tool(*set, "activate_skill"), nullptr);
}

TEST(BuiltinToolSet, WithSkillsEndsWithActivateSkill) {
  TempDir root;
  testing::write_bytes(root / "skills/pdf/SKILL.md", "Use the tools.");
  const builtin::SkillPathMap skills = {{"pdf", {root / "skills/pdf/SKILL.md", root / "skills/pdf"}}};
  const auto set = build_builtin_tool_set(root.path(), true, skills);

  std::vector<std::string> expected = kSeven;
  expected.push_back("activate_skill");
  EXPECT_EQ(definition_names(*set), expected);
  // The map's keys have to arrive in the enum, since that is where the model learns which names it
  // may pass.
  EXPECT_EQ(set->definitions.back().parameters["properties"]["name"]["enum"], nlohmann::json::array({"pdf"}));
  const Tool* tool = find_tool(*set, "activate_skill");
  ASSERT_NE(tool, nullptr);
  EXPECT_FALSE(tool->needs_approval());
  EXPECT_TRUE(call_tool(*tool, args({{"name", "pdf"}}))->content.starts_with("<skill_content name=\"pdf\">"));
}

TEST(BuiltinToolSet, AgentsDoNotShareActivatedSkills) {
  TempDir root;
  testing::write_bytes(root / "pdf/SKILL.md", "Use the tools.");
  const builtin::SkillPathMap skills = {{"pdf", {root / "pdf/SKILL.md", root / "pdf"}}};
  const auto first = build_builtin_tool_set(root.path(), true, skills);
  const auto second = build_builtin_tool_set(root.path(), true, skills);
  const Tool* one = find_tool(*first, "activate_skill");
  const Tool* other = find_tool(*second, "activate_skill");
  // Distinct objects are the precondition; the two calls then show that neither carries the
  // other's state. Were it shared, the second call would start with the "already" text.
  ASSERT_NE(one, other);
  EXPECT_FALSE(call_tool(*one, args({{"name", "pdf"}}))->content.starts_with("Skill \"pdf\" is already"));
  EXPECT_FALSE(call_tool(*other, args({{"name", "pdf"}}))->content.starts_with("Skill \"pdf\" is already"));
}

// Every file tool gets the flag; shell and fetch_url have none to get.
TEST(BuiltinToolSet, FileToolsGetTheRestrictWorkspaceFlag) {
  TempDir root;
  TempDir outside;
  testing::write_bytes(outside / "note.txt", "hello\n");
  const std::string file = (outside / "note.txt").string();
  // The paths all lie in the second folder, outside the workspace root, so the flag alone decides
  // whether a call is refused.
  const std::vector<std::pair<std::string, nlohmann::json>> calls = {
      {"read_file", args({{"file_path", file}})},
      {"glob", args({{"pattern", "*.txt"}, {"path", outside.str()}})},
      {"grep", args({{"pattern", "hello"}, {"path", file}})},
      {"write_file", args({{"file_path", (outside / "new.txt").string()}, {"content", "x"}})},
      {"edit_file", args({{"file_path", file}, {"old_string", "hello"}, {"new_string", "bye"}})},
  };
  for (const bool restrict_workspace : {true, false}) {
    const auto set = build_builtin_tool_set(root.path(), restrict_workspace, {});
    for (const auto& [name, arguments] : calls) {
      const ToolResult result = call_tool(*find_tool(*set, name), arguments);
      // Only the boundary message counts as a refusal, so with the flag off a call failing for
      // some other reason would still satisfy the check. The error is read only after !result, as
      // a success has none.
      const bool refused = !result && result.error().message().ends_with("is outside the workspace boundary");
      EXPECT_EQ(refused, restrict_workspace) << name << ": " << (result ? result->content : result.error().message());
    }
  }
}

TEST(BuiltinToolSet, TheShellDoesNotSeeWithheldVariables) {
  TempDir root;
  const zarn::test::ScopedEnvironmentVariable key("ZARN_TOOL_SET_TEST_KEY", "sk-set-secret");
  const zarn::test::ScopedEnvironmentVariable kept("ZARN_TOOL_SET_TEST_KEPT", "kept");
  const auto set = build_builtin_tool_set(root.path(), true, {});
  // Withholding starts after the set is built, so the test passes only if the list is consulted
  // when the command runs and not when the tool is made.
  platform::process::withhold_from_children({"ZARN_TOOL_SET_TEST_KEY"});
  const ToolResult result = call_tool(*find_tool(*set, "shell"), args({{"command", "env"}}));
  // Cleared before the assertions, because a failing ASSERT leaves the function at once and the
  // list would carry over into later tests.
  platform::process::withhold_from_children({});
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->content.find("sk-set-secret"), std::string::npos) << result->content;
  // The kept variable proves that env ran and printed its environment; without it, empty output
  // would satisfy the line above.
  EXPECT_NE(result->content.find("ZARN_TOOL_SET_TEST_KEPT=kept"), std::string::npos) << result->content;
}

// What is said of a built-in tool's arguments before a call is the error the call itself fails with, and it
// says nothing of arguments that fit: the engine answers a call with it before judging it.
TEST(BuiltinToolSet, AnArgumentErrorIsTheOneTheCallFailsWith) {
  TempDir root;
  testing::write_bytes(root / "notes.txt", "hello\n");
  testing::write_bytes(root / "skills/pdf/SKILL.md", "Use the tools.");
  const auto set = build_builtin_tool_set(root.path(), true, {{"pdf", {root / "skills/pdf/SKILL.md", root / "skills/pdf"}}});
  const std::string nul("\0", 1);
  // Errors are compared as prefixes, and those ending at the colon leave the wording of the detail
  // open. The cases are not only about shape: limit 0, a blank glob pattern and a blank URL have
  // the right type and must still be refused before the call.
  const struct {
    const char* tool;
    nlohmann::json arguments;
    const char* error;  // empty: the arguments fit
  } cases[] = {
      {"read_file", {{"path", "notes.txt"}}, "invalid arguments: missing field `file_path`"},
      {"read_file", nullptr, "invalid arguments: "},
      {"read_file", {{"file_path", "notes.txt"}, {"limit", 0}}, "invalid arguments: limit must be greater than zero"},
      {"read_file", {{"file_path", "notes" + nul}}, "invalid arguments: "},
      {"read_file", {{"file_path", "notes.txt"}}, ""},
      {"write_file", {{"file_path", "x.txt"}, {"content", 7}}, "invalid arguments: "},
      {"edit_file", {{"file_path", "notes.txt"}, {"old_string", "hello"}}, "invalid arguments: missing field `new_string`"},
      {"glob", {{"pattern", "  "}}, "invalid arguments: "},
      {"glob", {{"pattern", "*.txt"}}, ""},
      {"grep", {{"pattern", "hello"}, {"path", 3}}, "invalid arguments: "},
      {"grep", {{"pattern", "hello"}}, ""},
      {"shell", {{"cmd", "ls"}}, "invalid arguments: missing field `command`"},
      {"fetch_url", {{"url", "   "}}, "invalid arguments: URL cannot be empty"},
      {"fetch_url", {{"href", "https://example.com"}}, "invalid arguments: missing field `url`"},
      {"activate_skill", {{"skill", "pdf"}}, "invalid arguments: missing field `name`"},
      {"activate_skill", {{"name", "pdf"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.arguments.dump());
    const Tool* tool = find_tool(*set, c.tool);
    ASSERT_NE(tool, nullptr);
    EXPECT_TRUE(is_builtin_tool(*tool));
    const std::optional<ToolError> error = argument_error(c.tool, c.arguments);
    if (std::string_view(c.error).empty()) {
      // The streamed message is evaluated only when the expectation fails, which is when error
      // holds a value.
      EXPECT_FALSE(error.has_value()) << error->message();
      continue;
    }
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind, ToolError::Kind::InvalidArguments);
    EXPECT_TRUE(error->message().starts_with(c.error)) << error->message();
    const ToolResult result = call_tool(*tool, c.arguments);
    ASSERT_FALSE(result.has_value());
    // Equality of the whole error, beyond the prefix above, ties the early answer to the call's
    // own.
    EXPECT_EQ(result.error(), *error);
  }
  // The edit_file case names this file and lacks new_string, so unchanged bytes show that the
  // refused call wrote nothing to it.
  EXPECT_EQ(testing::read_bytes(root / "notes.txt"), "hello\n");
}

}  // namespace
}  // namespace zarn::tools::builtin
