#pragma once

#include <array>
#include <optional>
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

// One built-in command: what starts it, what /help and the popup say of it, and whether it waits
// for the agents. Those that replace or rewrite the conversation are refused while a run goes on:
// the run's end would save into a conversation it never saw.
struct BuiltinCommand {
  SlashCommand::Kind kind;
  std::string_view word;
  std::string_view alias;  // another word for it, empty for none
  std::string_view description;
  bool refused_while_working = false;
};

// In the order /help lists them; an alias has no row of its own.
inline constexpr std::array<BuiltinCommand, 12> kBuiltinCommands{{
    {SlashCommand::Kind::Clear, "/clear", "/new", "Clear the screen (/new)", true},
    {SlashCommand::Kind::Resume, "/resume", "", "Resume a previous session", true},
    {SlashCommand::Kind::Agents, "/agents", "", "List agents and token usage"},
    {SlashCommand::Kind::Compact, "/compact", "", "Compact session context", true},
    {SlashCommand::Kind::Dream, "/dream", "", "Consolidate memory (/dream <scope> @<agent>)", true},
    {SlashCommand::Kind::Mcp, "/mcp", "", "List MCP servers and tools"},
    {SlashCommand::Kind::Skills, "/skills", "", "List available skills"},
    {SlashCommand::Kind::Tools, "/tools", "", "List available tools per agent"},
    {SlashCommand::Kind::Stats, "/stats", "", "Show process stats (memory, threads)"},
    {SlashCommand::Kind::Help, "/help", "", "Show available commands"},
    {SlashCommand::Kind::Rewind, "/rewind", "", "Rewind to a previous message", true},
    {SlashCommand::Kind::Exit, "/exit", "/quit", "Exit the program (/quit)"},
}};

// The row of `kind`; nothing for NotBuiltin.
std::optional<BuiltinCommand> builtin_command(SlashCommand::Kind kind);

// Never fails: anything that is not a built-in command word is NotBuiltin. The word ends at the
// first U+0020 and is compared exactly ("/new" is Clear, "/quit" is Exit, "/HELP" is NotBuiltin).
SlashCommand parse_slash_command(std::string_view line);

}  // namespace zarn::core
