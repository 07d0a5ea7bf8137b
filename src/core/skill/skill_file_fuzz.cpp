// libFuzzer target for SKILL.md files, which any cloned repository may hold:
// `scripts/fuzz skill_file_fuzz`.
//
// A file is a skill or a warning text; a skill always has its two required fields.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/skill/discovery.hpp"
#include "core/skill/discovery_test_support.hpp"
#include "platform/fuzz/check.hpp"

using zarn::platform::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto skill = zarn::core::skill::parse_skill_file(text, "skills/fuzz/SKILL.md");
  if (!skill) {
    require(!skill.error().empty());
    return 0;
  }
  require(!skill->name.empty() && !skill->description.empty());
  require(skill->directory == "skills/fuzz");
  return 0;
}
