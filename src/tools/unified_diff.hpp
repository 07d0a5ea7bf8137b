#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

// Line diffs in the unified format with 3 lines of context, as edit_file reports them, and a
// reader that turns such a text back into hunks.
//
//   std::string diff = unified_diff(old_text, new_text, "src/main.c");
//   // "--- src/main.c\n+++ src/main.c\n@@ -3,7 +3,7 @@\n ..."   ("" when the texts are equal)
//   auto read = parse_unified_diff(diff);
//   for (const DiffHunk& hunk : read->hunks) ...
namespace zarn::tools {

// Cut after every "\r\n", "\n" or lone "\r"; each line keeps its break; a last piece without a
// break is a line too. An empty text has no lines.
std::vector<std::string_view> split_diff_lines(std::string_view text);

// A minimal line diff (Myers, no time limit). Both header lines name `label`. A line without a
// break is followed by "\ No newline at end of file".
std::string unified_diff(std::string_view old_text, std::string_view new_text, std::string_view label);

// The same with a header of its own for each side ("a/src/main.c", "b/src/main.c").
std::string unified_diff(std::string_view old_text, std::string_view new_text, std::string_view old_label,
                         std::string_view new_label);

enum class HunkLineKind : std::uint8_t { Context, Deleted, Inserted };

struct HunkLine {
  HunkLineKind kind = HunkLineKind::Context;
  // Borrowed from the diff text, without the sign; it keeps its line break unless a
  // "\ No newline at end of file" marker followed it.
  std::string_view text;

  bool operator==(const HunkLine&) const = default;
};

struct DiffHunk {
  // As the hunk header gives them: 1-based first lines; an empty side names the line before it.
  std::uint64_t old_start = 0;
  std::uint64_t old_count = 0;
  std::uint64_t new_start = 0;
  std::uint64_t new_count = 0;
  std::vector<HunkLine> lines;

  bool operator==(const DiffHunk&) const = default;
};

struct UnifiedDiffText {
  // What follows "--- " and "+++ " up to the line break; empty when the headers are left out.
  std::string_view old_header;
  std::string_view new_header;
  std::vector<DiffHunk> hunks;
};

struct UnifiedDiffError {
  std::size_t line = 0;  // 1-based line of the diff text where reading stopped
  std::string detail;

  std::string message() const;
};

// Reads the diff of one file: optional "--- "/"+++ " headers, then hunks whose bodies are read by
// their header's counts (so a removed line "-- x" is never taken for a header). Lines are cut as
// split_diff_lines cuts them, which is how unified_diff writes them. A line that is only a line
// break counts as an empty context line, as some editors strip the leading blank. An empty text
// has no hunks. The result borrows from `diff`.
[[nodiscard]] std::expected<UnifiedDiffText, UnifiedDiffError> parse_unified_diff(std::string_view diff);

}  // namespace zarn::tools
