// libFuzzer target for recognising built-in commands in a typed line:
// `scripts/fuzz slash_command_fuzz`.
//
// A line is a built-in command only when its first word (after the white space that starts it)
// is one; what follows the word never
// changes which command it is.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/slash_command.hpp"
#include "platform/fuzz/check.hpp"
#include "platform/text/whitespace.hpp"

using namespace zarn::core;
using zarn::platform::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const SlashCommand command = parse_slash_command(line);
  if (command.kind == SlashCommand::Kind::NotBuiltin) return 0;
  const std::string_view trimmed = zarn::platform::text::trim(line);
  require(trimmed.starts_with('/'));
  const std::string_view word = trimmed.substr(0, trimmed.find(' '));
  const SlashCommand alone = parse_slash_command(word);
  require(alone.kind == command.kind);
  return 0;
}
