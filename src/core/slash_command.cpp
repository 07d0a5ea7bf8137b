/*
 * Turns a typed line into a SlashCommand. The line is cut at its first space, the word is looked
 * up in kBuiltinCommands, and the rest is kept for Compact, read as scope and agent for Dream, or
 * dropped. builtin_command searches the same table the other way, from a kind to its row.
 */
#include "core/slash_command.hpp"

#include <vector>

#include "platform/text/whitespace.hpp"

namespace zarn::core {
namespace {

namespace text = platform::text;
using Kind = SlashCommand::Kind;

Kind kind_of(std::string_view word) {
  for (const BuiltinCommand& command : kBuiltinCommands) {
    // Without the check for an empty alias, a blank line would have an empty word and match
    // /resume, the first row that has no alias.
    if (command.word == word || (!command.alias.empty() && command.alias == word)) return command.kind;
  }
  return Kind::NotBuiltin;
}

// An unknown scope word falls back to global and ignores the rest, agent included.
SlashCommand dream(std::string_view argument) {
  SlashCommand command;
  command.kind = Kind::Dream;
  const std::vector<std::string_view> words = text::split_whitespace(argument);
  if (words.empty()) return command;
  if (words[0] == "agent") {
    command.scope = MemoryScope::Agent;
  } else if (words[0] == "all") {
    command.scope = MemoryScope::All;
  } else if (words[0] != "global") {
    return command;
  }
  // Only the second word can name the agent, and only with its "@": "all @bob extra" gives "bob",
  // "agent bob" gives none.
  if (words.size() > 1 && words[1].starts_with('@')) command.agent = std::string(words[1].substr(1));
  return command;
}

}  // namespace

std::optional<BuiltinCommand> builtin_command(SlashCommand::Kind kind) {
  for (const BuiltinCommand& command : kBuiltinCommands) {
    if (command.kind == kind) return command;
  }
  return std::nullopt;
}

SlashCommand parse_slash_command(std::string_view line) {
  const std::string_view trimmed = text::trim(line);
  const std::size_t space = trimmed.find(' ');
  const std::string_view word = trimmed.substr(0, space);
  // With no space found, npos + 1 would wrap to 0 and make "/compact" its own argument.
  const std::string_view argument =
      space == std::string_view::npos ? std::string_view{} : text::trim(trimmed.substr(space + 1));

  switch (const Kind kind = kind_of(word)) {
    case Kind::Compact: {
      SlashCommand command;
      command.kind = kind;
      command.argument = std::string(argument);
      return command;
    }
    case Kind::Dream:
      return dream(argument);
    default: {
      SlashCommand command;
      command.kind = kind;
      return command;
    }
  }
}

}  // namespace zarn::core
