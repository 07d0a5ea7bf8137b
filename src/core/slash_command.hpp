#pragma once

#include <string>
#include <string_view>

#include "core/memory/prompts.hpp"

// Recognises the built-in commands of a line that begins with "/".
//
//   const SlashCommand command = parse_slash_command(line);
//   if (command.kind == SlashCommand::Kind::NotBuiltin) try_custom_command(line);
namespace zarn::core {

// The scope word of "/dream" names the memory to consolidate.
using memory::MemoryScope;

struct SlashCommand {
  enum class Kind { Resume, Agents, Clear, Compact, Mcp, Skills, Tools, Stats, Help, Rewind, Dream, Exit, NotBuiltin };
  Kind kind = Kind::NotBuiltin;
  std::string argument;                       // Compact: the trimmed text after the word, maybe empty
  std::string agent;                          // Dream: the agent after "@", empty when none
  MemoryScope scope = MemoryScope::Global;    // Dream only

  friend bool operator==(const SlashCommand&, const SlashCommand&) = default;
};

// Never fails: anything that is not a built-in command word is NotBuiltin. The word ends at the
// first U+0020 and is compared exactly ("/new" is Clear, "/quit" is Exit, "/HELP" is NotBuiltin).
SlashCommand parse_slash_command(std::string_view line);

}  // namespace zarn::core
