#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How a tool's result text reads on screen, for the engine's live preview and the replay of a
// saved conversation alike: its lines, how many of them an output box shows, and the short note
// shown after the call. A tool writes its note with with_result_note; the readers below take it
// apart again.
//
//   return ToolResponse{with_result_note(listing, fmt::format("{} files", count)), {}, false};
//   ShownLines shown = shown_result_lines(content);
//   for (auto line : shown.lines) show(line);
//   if (shown.omitted > 0) show(omitted_lines_notice(shown.omitted));
namespace zarn::tools {

// Lines of a result an output box shows; the rest are counted.
inline constexpr std::size_t kShownResultLines = 200;

// Split at "\n", a trailing "\r" dropped from each line; a final "\n" starts no empty line.
std::vector<std::string_view> result_lines(std::string_view content);

struct ShownLines {
  std::vector<std::string_view> lines;  // at most kShownResultLines, views into the content
  std::size_t omitted = 0;              // the lines past them
};
ShownLines shown_result_lines(std::string_view content);

// "... ({count} more lines omitted)".
std::string omitted_lines_notice(std::size_t count);

// "{output}\n\n({note})": the output, then a blank line and the note in parentheses.
std::string with_result_note(std::string output, std::string_view note);

// The output of a result written with with_result_note, its note cut off; a result ending in no
// note is all output. None when the result is empty or only a note.
std::optional<std::string_view> output_before_note(std::string_view content);

// The text inside a result's last parentheses when it ends with ")" ("12 bytes" of "wrote it
// (12 bytes)"), else "done".
std::string result_note(std::string_view content);

// The one line shown after a call: for a failure "error: {first line}" (the first line cut to
// 120 bytes, at a character's start, with "…"; "error" for no line at all), else its note.
std::string result_summary(std::string_view content, bool is_error);

}  // namespace zarn::tools
