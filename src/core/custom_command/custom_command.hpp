#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Slash commands the user writes as Markdown files under `commands/` definition directories.
//
//   auto commands = load_custom_commands(project);
//   if (const CustomCommand* command = find_custom_command(commands, "git:commit")) {
//     ResolvedCommandInput input = resolve_custom_command_input(command->body, "@bob fix it");
//     // run the shell step over input.shell_markers only, then send input.text
//   }
namespace zarn::core::custom_command {

struct CustomCommand {
  std::string name{};  // "git:commit" for git/commit.md
  std::string description{};
  std::string argument_hint{};
  std::string body{};
  bool operator==(const CustomCommand&) const = default;
};

using CustomCommandMap = std::map<std::string, CustomCommand, std::less<>>;

// Sorted by name in ascending byte order.
std::vector<const CustomCommand*> list_custom_commands(const CustomCommandMap& commands);

const CustomCommand* find_custom_command(const CustomCommandMap& commands, std::string_view name);

// Bytes [begin, end) of the output: "!`", the command, "`".
struct ByteRange {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool operator==(const ByteRange&) const = default;
};

struct ResolvedCommandInput {
  std::string text;
  // The shell markers the command file itself wrote, in order; the only ones to run. Argument
  // text inside one is quoted for sh; a marker spelled by the arguments is plain text.
  std::vector<ByteRange> shell_markers;
  bool operator==(const ResolvedCommandInput&) const = default;
};

// Leading "@name" words of the typed input go in front of the expansion, joined by spaces; the
// rest is the argument text.
ResolvedCommandInput resolve_custom_command_input(std::string_view body, std::string_view input);

}  // namespace zarn::core::custom_command
