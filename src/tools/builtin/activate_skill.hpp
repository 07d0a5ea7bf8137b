#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "tools/builtin/catalogue.hpp"
#include "tools/tool.hpp"

// activate_skill: hands the model one skill's instructions, once per conversation, wrapped in a
// <skill_content> block that names the skill directory and lists its supporting files.
//
//   ActivateSkillTool tool({{"pdf", {root / "pdf/SKILL.md", root / "pdf"}}});
//   tool.call({{"name", "pdf"}}, context)(stop);   // the instructions
//   tool.call({{"name", "pdf"}}, context)(stop);   // "... is already activated in this session ..."
//   tool.reset_session();                          // the conversation was cleared: deliver again
namespace zarn::tools::builtin {

struct SkillPaths {
  std::filesystem::path location;   // the SKILL.md file
  std::filesystem::path directory;  // the folder holding it
};

// By skill name. Its key order is the order the names are offered and listed in.
using SkillPathMap = std::map<std::string, SkillPaths>;

class ActivateSkillTool final : public Tool {
 public:
  explicit ActivateSkillTool(SkillPathMap skills) : skills_(std::move(skills)) {}

  std::string_view name() const override { return kActivateSkill; }
  bool needs_approval() const override { return false; }
  ToolOperation call(nlohmann::json arguments, const ToolCallContext& context) const override;
  void reset_session() const override;
  void mark_activated(std::string_view skill) const override;

  ToolResult run(const nlohmann::json& arguments) const;

 private:
  // True when this call is the first for `skill` since the conversation began.
  bool claim(const std::string& skill) const;

  SkillPathMap skills_;
  mutable std::mutex mutex_;
  mutable std::set<std::string, std::less<>> activated_;
};

// The skill a tool result delivered: the name in its <skill_content name="…"> block, if it has one.
std::optional<std::string_view> delivered_skill(std::string_view tool_result);

// The instructions of a SKILL.md: what follows its front matter, or the whole text when there is
// no closed front matter.
std::string skill_instructions(std::string_view text);

}  // namespace zarn::tools::builtin
