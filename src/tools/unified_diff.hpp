#pragma once

#include <string>
#include <string_view>
#include <vector>

// Line diffs in the unified format with 3 lines of context, as edit_file reports them.
//
//   std::string diff = unified_diff(old_text, new_text, "src/main.c");
//   // "--- src/main.c\n+++ src/main.c\n@@ -3,7 +3,7 @@\n ..."   ("" when the texts are equal)
namespace zarn::tools {

// Cut after every "\r\n", "\n" or lone "\r"; each line keeps its break; a last piece without a
// break is a line too. An empty text has no lines.
std::vector<std::string_view> split_diff_lines(std::string_view text);

// A minimal line diff (Myers, no time limit). Both header lines name `label`. A line without a
// break is followed by "\ No newline at end of file".
std::string unified_diff(std::string_view old_text, std::string_view new_text, std::string_view label);

}  // namespace zarn::tools
