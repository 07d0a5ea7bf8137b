/*
 * Splits a command file's text into a description, an argument hint and a body. The input is read
 * through string views and what is returned is copied. No error is reported: text that lacks
 * either marker comes back whole as the body, leading white space included.
 */
#include "core/custom_command/parser.hpp"

#include "platform/text/whitespace.hpp"

namespace zarn::core::custom_command {

ParsedCommandFile parse_command_file(std::string_view text) {
  ParsedCommandFile parsed{.body = std::string(text)};
  std::string_view rest = platform::text::trim_start(text);
  if (!rest.starts_with("---")) return parsed;
  rest.remove_prefix(3);
  // The line feed after the opening marker is part of it, so "---\n---" closes nothing.
  if (rest.starts_with('\n')) rest.remove_prefix(1);
  const std::size_t close = rest.find("\n---");
  if (close == std::string_view::npos) return parsed;
  std::string_view front = rest.substr(0, close);
  std::string_view body = rest.substr(close + 4);
  if (body.starts_with('\n')) body.remove_prefix(1);

  while (true) {
    const std::size_t end = front.find('\n');
    const std::string_view line = front.substr(0, end);
    if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      const std::string_view key = platform::text::trim(line.substr(0, colon));
      const std::string_view value = platform::text::trim(line.substr(colon + 1));
      // A repeated key overwrites the earlier value, so the last one counts; other keys are
      // ignored.
      if (key == "description") parsed.description = std::string(value);
      if (key == "argument-hint") parsed.argument_hint = std::string(value);
    }
    // The last line has no line feed after it: `end` is npos and `line` took all that was left.
    if (end == std::string_view::npos) break;
    front.remove_prefix(end + 1);
  }
  parsed.body = std::string(body);
  return parsed;
}

}  // namespace zarn::core::custom_command
