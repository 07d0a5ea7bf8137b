#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/skill/discovery.hpp"

// A file's text read as discovery reads it, for the fuzzer; discovery itself reads from disk.
namespace zarn::core::skill {

// A SKILL.md's text as found at `location`; the error is the text the skip warning carries.
[[nodiscard]] std::expected<Skill, std::string> parse_skill_file(std::string_view text,
                                                               const std::filesystem::path& location);

}  // namespace zarn::core::skill
