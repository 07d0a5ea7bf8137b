// libFuzzer target for custom command files, which any cloned repository may hold, and for
// filling their bodies with what the user typed: `scripts/fuzz command_file_fuzz`. The input's
// first line is the typed arguments, the rest the file.
//
// The body is the end of the file; expanding a body without placeholders changes nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/custom_command/custom_command.hpp"
#include "core/custom_command/custom_command_test_support.hpp"
#include "core/custom_command/parser.hpp"
#include "platform/fuzz/check.hpp"

using namespace zarn::core::custom_command;
using zarn::platform::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t line_end = std::min(input.find('\n'), input.size());
  const std::string_view arguments = input.substr(0, line_end);
  const std::string_view text = input.substr(std::min(line_end + 1, input.size()));

  const ParsedCommandFile parsed = parse_command_file(text);
  require(text.ends_with(parsed.body));
  const std::string expanded = expand_custom_command(parsed.body, arguments);
  if (parsed.body.find('$') == std::string::npos) require(expanded.starts_with(parsed.body));
  (void)resolve_custom_command_input(parsed.body, arguments);
  return 0;
}
