/*
 * Delivers a skill's instructions by name, with its front matter removed and its folder and
 * resource files listed, and refuses to repeat a skill until the session is reset. call only packs
 * the arguments into an operation; run then decodes, looks up, claims, reads and formats, in that
 * order. claim, mark_activated and reset_session share one set of names behind one mutex.
 * delivered_skill works in the other direction and finds the skill name in text that an earlier
 * call produced.
 */
#include "tools/builtin/activate_skill.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "platform/fs/read_file.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/whitespace.hpp"
#include "tools/builtin/argument_schema.hpp"
#include "tools/error_text.hpp"

namespace zarn::tools::builtin {
namespace {

namespace stdfs = std::filesystem;

constexpr ArgField kFields[] = {{"name", ArgKind::PathString, true}};
// The schema holds a span over kFields, not a copy, so the array must live as long as the schema
// does.
constexpr ArgumentSchema kSchema{kActivateSkill, "ActivateSkillArgs", kFields};
constexpr std::string_view kResourceFolders[] = {"scripts", "references", "assets"};

std::string unknown_skill(const std::string& skill, const SkillPathMap& skills) {
  std::vector<std::string_view> names;
  for (const auto& entry : skills) names.push_back(entry.first);
  return fmt::format("Unknown skill: \"{}\". Available skills: {}", skill, fmt::join(names, ", "));
}

[[nodiscard]] std::expected<std::string, ToolError> read_skill_file(const stdfs::path& location) {
  // The largest size_t as the bound means there is no practical size limit.
  auto read = platform::fs::read_file_bounded(location, std::numeric_limits<std::size_t>::max());
  if (!read) {
    return std::unexpected(ToolError::execution_failed(
        fmt::format("failed to read {}: {}", display_path(location), fs_error_text(read.error()))));
  }
  if (!platform::text::is_valid_utf8(read->bytes)) {
    return std::unexpected(ToolError::execution_failed(
        fmt::format("failed to read {}: stream did not contain valid UTF-8", display_path(location))));
  }
  return std::move(read->bytes);
}

// Regular files one level inside the resource folders, as "folder/name", in byte order. Links
// inside a folder are neither followed nor listed; unreadable folders give nothing.
std::vector<std::string> resource_files(const stdfs::path& directory) {
  std::vector<std::string> files;
  for (std::string_view folder : kResourceFolders) {
    const stdfs::path path = directory / folder;
    std::error_code ec;
    // is_directory follows links, so a resource folder that is itself a link to a directory is
    // still listed. A missing folder is simply skipped.
    if (!stdfs::is_directory(path, ec)) continue;
    stdfs::directory_iterator entries(path, ec);
    // With the error_code overloads, a failure to open or advance ends the loop instead of
    // throwing, and names already found are kept.
    for (; !ec && entries != stdfs::directory_iterator(); entries.increment(ec)) {
      std::error_code status_error;
      // The link test is needed because is_regular_file follows links and would accept a link to a
      // file.
      if (!entries->is_symlink(status_error) && !status_error && entries->is_regular_file(status_error) &&
          !status_error) {
        files.push_back(fmt::format("{}/{}", folder, display_path(entries->path().filename())));
      }
    }
  }
  // Directory iteration has no defined order, so sorting is what makes the output repeatable. It
  // also puts assets before scripts, whatever the order of kResourceFolders.
  std::sort(files.begin(), files.end());
  return files;
}

// Shared by skill_content, which writes it, and delivered_skill, which searches for it. Changing
// it stops skills from being recognised in results written earlier.
constexpr std::string_view kContentOpen = "<skill_content";

std::string skill_content(const std::string& skill, std::string_view body, const stdfs::path& directory) {
  std::string directory_text = display_path(directory);
  std::replace(directory_text.begin(), directory_text.end(), '\\', '/');
  std::string content = fmt::format(
      "{} name=\"{}\">\n{}\n\nSkill directory: {}\nRelative paths in this skill are relative to the "
      "skill directory.",
      kContentOpen, skill, body, directory_text);
  const std::vector<std::string> resources = resource_files(directory);
  if (!resources.empty()) {
    content += "\n\n<skill_resources>\n";
    for (const std::string& file : resources) content += fmt::format("  <file>{}</file>\n", file);
    content += "</skill_resources>";
  }
  content += "\n</skill_content>";
  return content;
}

}  // namespace

const ArgumentSchema& activate_skill_schema() { return kSchema; }

// Only decoding is checked here; a well-formed name that matches no skill passes and is answered
// by run.
std::optional<ToolError> activate_skill_argument_error(const nlohmann::json& arguments) {
  return error_of(decode_with_schema(arguments, kSchema));
}

std::optional<std::string_view> delivered_skill(std::string_view tool_result) {
  constexpr std::string_view kName = "name=\"";
  const std::size_t block = tool_result.find(kContentOpen);
  if (block == std::string_view::npos) return std::nullopt;
  // Searching from the block onwards skips any name attribute that stands earlier in the text.
  const std::size_t name = tool_result.find(kName, block);
  if (name == std::string_view::npos) return std::nullopt;
  const std::size_t start = name + kName.size();
  const std::size_t end = tool_result.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  // The result is a view into tool_result and is valid only as long as that text is.
  return tool_result.substr(start, end - start);
}

std::string skill_instructions(std::string_view text) {
  const std::string_view trimmed = platform::text::trim_start(text);
  // Leading whitespace is skipped only to find the opening dashes; text without them is returned
  // untrimmed.
  if (!trimmed.starts_with("---")) return std::string(text);
  const std::string_view rest = trimmed.substr(3);
  const std::size_t close = rest.find("\n---");
  if (close == std::string_view::npos) return std::string(text);
  // Skips the four characters of the closing marker, the line break and three dashes. Anything
  // after them on that line stays in the body.
  std::string_view body = rest.substr(close + 4);
  // When only line breaks or nothing remain, the search gives npos, and min turns that into the
  // body's length so that the body becomes empty.
  body.remove_prefix(std::min(body.find_first_not_of("\r\n"), body.size()));
  return std::string(body);
}

ToolOperation ActivateSkillTool::call(nlohmann::json arguments, const ToolCallContext& /*context*/) const {
  // The operation owns its arguments but only points to the tool, so the tool must outlive it. The
  // stop token is ignored.
  return [this, arguments = std::move(arguments)](std::stop_token) { return run(arguments); };
}

void ActivateSkillTool::reset_session() const {
  std::lock_guard lock(mutex_);
  activated_.clear();
}

// Records the same claim a delivery would, so a later run reports the skill as already activated.
// Marking twice changes nothing.
void ActivateSkillTool::mark_activated(std::string_view skill) const {
  std::lock_guard lock(mutex_);
  activated_.emplace(skill);
}

bool ActivateSkillTool::claim(const std::string& skill) const {
  std::lock_guard lock(mutex_);
  // Testing and adding are one step under the lock, so two threads cannot both get true for the
  // same name.
  return activated_.insert(skill).second;
}

ToolResult ActivateSkillTool::run(const nlohmann::json& arguments) const {
  auto values = decode_with_schema(arguments, kSchema);
  if (!values) return std::unexpected(values.error());
  // The name field is required, so after a successful decode slot 0 holds a string.
  const std::string& skill = std::get<std::string>((*values)[0]);

  // The lookup comes before the claim, so unknown names never enter the activated set.
  const auto found = skills_.find(skill);
  if (found == skills_.end()) return ToolResponse{unknown_skill(skill, skills_), {}, true};
  // Claimed before the read, so of two overlapping calls only one delivers; the claim stands
  // even when the read fails.
  if (!claim(skill)) {
    return ToolResponse{fmt::format("Skill \"{}\" is already activated in this session. Its instructions are "
                                    "already in your context.",
                                    skill),
                        {},
                        false};
  }
  auto text = read_skill_file(found->second.location);
  if (!text) return std::unexpected(text.error());
  return ToolResponse{skill_content(skill, skill_instructions(*text), found->second.directory), {}, false};
}

}  // namespace zarn::tools::builtin
