/*
 * Runs the skill tool on real files in a temporary folder and checks the exact text it returns,
 * when it declines to repeat a skill, and how the two text helpers parse. The fixture lays out one
 * skill with resource folders and one that is a lone SKILL.md. GoogleTest builds a new fixture for
 * each test and the tests make their own tools, so activations do not carry over from one test to
 * another.
 */
#include "tools/builtin/activate_skill.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/tool_call_test_support.hpp"

namespace zarn::tools::builtin {
namespace {

using testing::args;
using testing::call_tool;
using testing::TempDir;
using testing::write_bytes;

constexpr std::string_view kPdfSkill = "---\nname: pdf\ndescription: Work with PDF files\n---\n\nUse the tools.\n";

class ActivateSkill : public ::testing::Test {
 protected:
  ActivateSkill() {
    write_bytes(dir_ / "pdf/SKILL.md", kPdfSkill);
    write_bytes(dir_ / "pdf/scripts/run.sh", "#!/bin/sh\n");
    // One level too deep, so it must not appear in the listing.
    write_bytes(dir_ / "pdf/scripts/lib/util.py", "");
    write_bytes(dir_ / "pdf/assets/logo.png", "png");
    std::filesystem::create_directories(dir_ / "pdf/references");
    // The target is a regular file, so this entry would be listed if links were followed. It is
    // alone in its folder, so references adds nothing to the expected text.
    std::filesystem::create_symlink(dir_ / "pdf/scripts/run.sh", dir_ / "pdf/references/linked.sh");
    write_bytes(dir_ / "bare/SKILL.md", "Just text.");
  }

  SkillPaths paths(const std::string& skill) const { return {dir_ / skill / "SKILL.md", dir_ / skill}; }
  ActivateSkillTool make_tool() const { return ActivateSkillTool({{"pdf", paths("pdf")}, {"bare", paths("bare")}}); }
  // The expected text has three line breaks after the body: one ends the skill file itself and two
  // come from the format. Resources are sorted, so assets comes before scripts although scripts
  // was written first.
  std::string pdf_content() const {
    return "<skill_content name=\"pdf\">\nUse the tools.\n\n\nSkill directory: " + (dir_ / "pdf").string() +
           "\nRelative paths in this skill are relative to the skill directory.\n\n<skill_resources>\n"
           "  <file>assets/logo.png</file>\n  <file>scripts/run.sh</file>\n</skill_resources>\n</skill_content>";
  }

  TempDir dir_;
};

const std::string kAlreadyActive =
    "Skill \"pdf\" is already activated in this session. Its instructions are already in your context.";

TEST_F(ActivateSkill, DeliversOnceThenSaysAlreadyActivatedUntilReset) {
  const ActivateSkillTool tool = make_tool();
  EXPECT_EQ(call_tool(tool, args({{"name", "pdf"}})), (ToolResponse{pdf_content(), {}, false}));
  // The second call uses the array form, which shows that the claim depends on the decoded name
  // and not on the shape of the arguments.
  EXPECT_EQ(call_tool(tool, std::string_view(R"(["pdf"])")), (ToolResponse{kAlreadyActive, {}, false}));
  tool.reset_session();
  EXPECT_EQ(call_tool(tool, args({{"name", "pdf"}}))->content, pdf_content());
}

TEST_F(ActivateSkill, MarkedSkillIsNotDeliveredAgain) {
  const ActivateSkillTool tool = make_tool();
  tool.mark_activated("pdf");
  EXPECT_EQ(call_tool(tool, args({{"name", "pdf"}}))->content, kAlreadyActive);
  // Marking one skill leaves the others deliverable.
  EXPECT_TRUE(call_tool(tool, args({{"name", "bare"}}))->content.starts_with("<skill_content name=\"bare\">"));
}

// What a stored conversation's tool result says was delivered: the tool's own output names its
// skill; a name="…" outside a <skill_content> block names none.
TEST_F(ActivateSkill, TheDeliveredSkillIsReadBackFromTheToolsOwnOutput) {
  // delivered_skill returns a view into the call's temporary result, so the comparison has to stay
  // in the same statement as the call.
  EXPECT_EQ(delivered_skill(call_tool(make_tool(), args({{"name", "pdf"}}))->content), "pdf");
  struct Case {
    std::string_view result;
    std::optional<std::string_view> skill;
  };
  // The second case has a name attribute ahead of the block, which must be skipped. In the fourth
  // the closing quote is absent, so no name is reported rather than a cut one.
  for (const Case& c : std::vector<Case>{
           {"<skill_content name=\"git\">\nsteps\n</skill_content>", "git"},
           {"file name=\"notes.txt\"\n<skill_content name=\"git\">", "git"},
           {"wrote name=\"git\"", std::nullopt},
           {"<skill_content name=\"git", std::nullopt},
           {"<skill_content>", std::nullopt},
           {"", std::nullopt},
       }) {
    EXPECT_EQ(delivered_skill(c.result), c.skill) << c.result;
  }
}

TEST_F(ActivateSkill, SkillWithoutResourcesEndsAfterTheDirectoryNote) {
  // The bare skill has no resource folders, so the resource element is left out entirely instead
  // of being written empty.
  EXPECT_EQ(call_tool(make_tool(), args({{"name", "bare"}}))->content,
            "<skill_content name=\"bare\">\nJust text.\n\nSkill directory: " + (dir_ / "bare").string() +
                "\nRelative paths in this skill are relative to the skill directory.\n</skill_content>");
}

TEST_F(ActivateSkill, UnknownSkillListsTheAvailableOnes) {
  // The names come out in map order, bare before pdf, although make_tool lists pdf first. The
  // outcome is a response with its last flag set, not a ToolError.
  EXPECT_EQ(call_tool(make_tool(), args({{"name", "c"}})),
            (ToolResponse{"Unknown skill: \"c\". Available skills: bare, pdf", {}, true}));
}

TEST_F(ActivateSkill, ArgumentsThatDoNotDecode) {
  const ActivateSkillTool tool = make_tool();
  EXPECT_EQ(call_tool(tool, std::string_view("{}")).error().message(), "invalid arguments: missing field `name`");
  EXPECT_EQ(call_tool(tool, std::string_view(R"({"name":3})")).error().kind, ToolError::Kind::InvalidArguments);
  // A bare JSON string is neither an object nor an array, so it is refused even though it spells a
  // valid skill name.
  EXPECT_EQ(call_tool(tool, std::string_view(R"("pdf")")).error().kind, ToolError::Kind::InvalidArguments);
}

TEST_F(ActivateSkill, DeletedFileFailsAndStaysClaimed) {
  const ActivateSkillTool tool = make_tool();
  // The file is removed after the tool is built, so the failure shows that it is read at call
  // time.
  std::filesystem::remove(dir_ / "pdf/SKILL.md");
  EXPECT_EQ(call_tool(tool, args({{"name", "pdf"}})).error().message(), "tool execution failed: failed to read " +
                                                                            (dir_ / "pdf/SKILL.md").string() +
                                                                            ": No such file or directory (os error 2)");
  // The failed read has already used up the claim, so the second call reports the skill as
  // activated.
  EXPECT_EQ(call_tool(tool, args({{"name", "pdf"}}))->content, kAlreadyActive);
}

TEST_F(ActivateSkill, OverlappingCallsDeliverOnce) {
  const ActivateSkillTool tool = make_tool();
  std::atomic<int> delivered = 0;
  {
    // The jthreads join when this vector is destroyed at the end of the inner scope, so every
    // caller has finished before the count is checked.
    std::vector<std::jthread> callers;
    for (int i = 0; i < 8; ++i) {
      callers.emplace_back([&] {
        if (call_tool(tool, args({{"name", "pdf"}}))->content.starts_with("<skill_content")) ++delivered;
      });
    }
  }
  EXPECT_EQ(delivered, 1);
}

TEST(SkillInstructions, FrontMatterIsStripped) {
  // The case with four closing dashes keeps the fourth: the marker is found at index 8 of the text
  // after the opening dashes, and the body starts at 12, on that last dash. Front matter that is
  // never closed comes back whole, and a file that ends at its closing dashes gives an empty body.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {kPdfSkill, "Use the tools.\n"},         {"\n\n  ---\nname: x\n---\r\n\r\nBody", "Body"},
      {"---\nname: x\n----\nBody", "-\nBody"}, {"---\nname: x\nnever closed\n", "---\nname: x\nnever closed\n"},
      {"  plain text  ", "  plain text  "},    {"--- \n---", ""},
  };
  for (const auto& [text, body] : cases) EXPECT_EQ(skill_instructions(text), body) << text;
}

}  // namespace
}  // namespace zarn::tools::builtin
