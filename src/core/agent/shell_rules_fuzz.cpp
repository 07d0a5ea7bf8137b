// libFuzzer target for how the approval chain reads a shell command: the splitter and the
// analyser, the protected-path guard and rule matching. `scripts/fuzz shell_rules_fuzz`.
//
// Input: the first line is a rule pattern, the rest the command.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string_view>

#include "platform/fuzz/check.hpp"
#include "core/agent/approval.hpp"
#include "core/agent/approval_test_support.hpp"
#include "core/agent/permission.hpp"
#include "core/agent/permission_test_support.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/whitespace.hpp"
#include "tools/shell_analysis.hpp"

namespace {

namespace agent = zarn::core::agent;
namespace text = zarn::platform::text;

using zarn::platform::fuzz::require;

void check_segments(std::string_view command) {
  const auto segments = zarn::tools::split_shell_segments(command);
  const char* previous_end = command.data();
  for (std::string_view segment : segments) {
    // Views into the command, in order, apart.
    require(segment.data() >= previous_end && segment.data() + segment.size() <= command.data() + command.size());
    previous_end = segment.data() + segment.size();
  }
  if (command.find_first_of(";&|\n") == std::string_view::npos) {
    require(command.empty() ? segments.empty() : segments.size() == 1 && segments[0] == command);
  }

  const auto keys = zarn::tools::analyze_shell_command(command);
  if (!keys) return;
  std::size_t commands = 0;
  for (std::string_view segment : segments) commands += text::trim(segment).empty() ? 0 : 1;
  require(!keys->empty() && keys->size() == commands);
  for (const auto& key : *keys) require(!key.empty() && text::trim(key) == key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t line_end = input.find('\n');
  const std::string_view pattern = input.substr(0, line_end);
  const std::string_view command = line_end == std::string_view::npos ? std::string_view{} : input.substr(line_end + 1);

  check_segments(command);
  check_segments(input);

  if (auto refusal = agent::check_shell_protected_paths(command)) require(!refusal->empty());

  // An allow rule needs every simple command to match and a deny rule one, so whatever an
  // allow rule lets through a deny rule of the same pattern stops.
  const bool allows = agent::shell_pattern_matches(command, pattern, true);
  const bool denies = agent::shell_pattern_matches(command, pattern, false);
  require(!allows || denies);

  // A pattern without wildcards or escapes is the text itself (rules come from settings files,
  // which are UTF-8).
  if (pattern.find_first_of("*\\") == std::string_view::npos && !text::trim(pattern).empty() &&
      text::is_valid_utf8(pattern)) {
    require(agent::wildcard_matches(pattern, pattern));
  }
  return 0;
}
