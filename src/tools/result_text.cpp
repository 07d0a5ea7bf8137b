/*
 * Splits result text into lines for display, and writes and reads back the note at its end.
 * with_result_note() sets the layout that output_before_note() looks for from the back, while
 * result_note() needs only the last parentheses. result_summary() uses the note for a success and
 * the first line for a failure. Returned views point into the caller's text, which must outlive
 * them.
 */
#include "tools/result_text.hpp"

#include <fmt/format.h>

namespace zarn::tools {

std::vector<std::string_view> result_lines(std::string_view content) {
  std::vector<std::string_view> lines;
  while (!content.empty()) {
    const auto end = content.find('\n');
    std::string_view line = content.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // Without this break, `end + 1` would wrap to 0 and the loop would never finish.
    if (end == std::string_view::npos) break;
    content.remove_prefix(end + 1);
  }
  return lines;
}

ShownLines shown_result_lines(std::string_view content) {
  ShownLines shown{result_lines(content)};
  if (shown.lines.size() > kShownResultLines) {
    // Counted before the resize: 205 lines leave 200 shown and 5 omitted.
    shown.omitted = shown.lines.size() - kShownResultLines;
    shown.lines.resize(kShownResultLines);
  }
  return shown;
}

std::string omitted_lines_notice(std::size_t count) { return fmt::format("... ({} more lines omitted)", count); }

std::string with_result_note(std::string output, std::string_view note) {
  output += "\n\n(";
  output += note;
  output += ')';
  return output;
}

std::optional<std::string_view> output_before_note(std::string_view content) {
  if (content.empty() || (content.starts_with('(') && content.ends_with(')'))) return std::nullopt;
  if (!content.ends_with(')')) return content;
  // The last marker is the one cut, so "a\n\n(x)\n\n(2 lines)" gives back "a\n\n(x)".
  const std::size_t note = content.rfind("\n\n(");
  if (note == std::string_view::npos) return content;
  if (note == 0) return std::nullopt;
  return content.substr(0, note);
}

std::string result_note(std::string_view content) {
  const auto open = content.rfind('(');
  if (!content.ends_with(')') || open == std::string_view::npos) return "done";
  // Two is taken off for the parentheses: "(12 bytes)" has 10 bytes and yields 8. "()" yields an
  // empty note.
  return std::string(content.substr(open + 1, content.size() - open - 2));
}

std::string result_summary(std::string_view content, bool is_error) {
  constexpr std::size_t kSummaryBytes = 120;
  if (!is_error) return result_note(content);
  const auto lines = result_lines(content);
  const std::string_view first = lines.empty() ? std::string_view("error") : lines.front();
  if (first.size() <= kSummaryBytes) return "error: " + std::string(first);
  // The line is longer than 120 bytes here, so `first[cut]` exists. If a character fills bytes 119
  // to 121, the cut moves back to 119 and drops it whole.
  std::size_t cut = kSummaryBytes;
  while (cut > 0 && (static_cast<unsigned char>(first[cut]) & 0xC0) == 0x80) --cut;
  return "error: " + std::string(first.substr(0, cut)) + "\u2026";
}

}  // namespace zarn::tools
