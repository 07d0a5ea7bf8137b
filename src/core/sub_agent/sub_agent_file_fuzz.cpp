// libFuzzer target for sub-agent definition files, which any cloned repository may hold:
// `scripts/fuzz sub_agent_file_fuzz`.
//
// A file is a definition or a warning text; a definition's prompt is the text after its front
// matter, unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/sub_agent/discovery.hpp"
#include "core/sub_agent/discovery_test_support.hpp"
#include "platform/fuzz/check.hpp"

using zarn::platform::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto definition = zarn::core::sub_agent::parse_sub_agent_file(text, "agents/fuzz.md");
  if (!definition) {
    require(!definition.error().empty());
    return 0;
  }
  require(!definition->name.empty() && !definition->description.empty());
  require(text.ends_with(definition->system_prompt));
  return 0;
}
