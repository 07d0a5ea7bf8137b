#pragma once

#include <string>
#include <string_view>

// The front matter of a command file, read line by line (not as YAML): an opening "---" after
// leading white space, then up to the first "\n---"; "key: value" lines, split at the first ":".
//
//   auto parsed = parse_command_file("---\ndescription: Fix: it\n---\nDo $1");
//   parsed.description == "Fix: it"; parsed.body == "Do $1";
namespace zarn::core::custom_command {

struct ParsedCommandFile {
  std::string description{};    // "description", empty when absent
  std::string argument_hint{};  // "argument-hint", empty when absent
  std::string body{};           // after the front matter, or the whole text without one
  bool operator==(const ParsedCommandFile&) const = default;
};

ParsedCommandFile parse_command_file(std::string_view text);

}  // namespace zarn::core::custom_command
