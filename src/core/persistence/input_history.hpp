#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// What the user typed, across runs: `<project>/.zarn/history`, one escaped entry per line,
// oldest first.
//
//   InputHistory history{load_input_history(file, limit), file, limit};
//   append_input_history(history, submitted_text);
//   recall(history.entries.back());
namespace zarn::core::persistence {

// "\" becomes "\\" and a line feed "\n"; nothing else changes.
std::string escape_history_line(std::string_view entry);
// "\n" gives a line feed and "\\" a backslash; any other backslash is kept as it is.
std::string unescape_history_line(std::string_view line);

struct InputHistory {
  std::vector<std::string> entries;  // oldest first, at most `limit`
  std::filesystem::path file;
  std::size_t limit = 1000;
};

// Appends the entry to the file and the list, unless it repeats the last entry. A failed write
// is only logged ("Failed to append history entry", WARN): the entry is still kept in memory.
void append_input_history(InputHistory& history, std::string entry);

// Every entry of the file's text, oldest first: one a line, the line end "\n" or "\r\n", empty
// lines skipped.
std::vector<std::string> parse_history_text(std::string_view text);

// The newest `limit` entries of the file; a file holding more is rewritten to just those. A
// missing file gives none; failures are logged (WARN) and give what could be read.
std::vector<std::string> load_input_history(const std::filesystem::path& file, std::size_t limit);

}  // namespace zarn::core::persistence
