// libFuzzer target for the unified-diff reader: `scripts/fuzz unified_diff_reader_fuzz`.
//
// Input: one mode byte, then the rest. Even mode: the rest is read as a diff text; whatever it
// holds, a text that reads must have hunks whose lines match their counts. Odd mode: the rest is
// the old text, a NUL byte, the new text; the writer's diff must read back into hunks that turn
// the old text into the new one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fuzz/check.hpp"
#include "tools/unified_diff.hpp"

namespace {

using zarn::platform::fuzz::require;
using zarn::tools::DiffHunk;
using zarn::tools::HunkLine;
using zarn::tools::HunkLineKind;

void check_counts(const DiffHunk& hunk) {
  std::uint64_t old_lines = 0;
  std::uint64_t new_lines = 0;
  for (const HunkLine& line : hunk.lines) {
    old_lines += line.kind != HunkLineKind::Inserted ? 1 : 0;
    new_lines += line.kind != HunkLineKind::Deleted ? 1 : 0;
  }
  require(old_lines == hunk.old_count && new_lines == hunk.new_count);
  require(!hunk.lines.empty());
}

std::string apply(std::string_view old_text, const std::vector<DiffHunk>& hunks) {
  const std::vector<std::string_view> old_lines = zarn::tools::split_diff_lines(old_text);
  std::string out;
  std::size_t next_old = 0;
  for (const DiffHunk& hunk : hunks) {
    const std::uint64_t first = hunk.old_count == 0 ? hunk.old_start : hunk.old_start - 1;
    require(first >= next_old && first + hunk.old_count <= old_lines.size());
    while (next_old < first) out += old_lines[next_old++];
    for (const HunkLine& line : hunk.lines) {
      if (line.kind != HunkLineKind::Inserted) {
        require(next_old < old_lines.size() && old_lines[next_old] == line.text);
        ++next_old;
      }
      if (line.kind != HunkLineKind::Deleted) out += line.text;
    }
  }
  while (next_old < old_lines.size()) out += old_lines[next_old++];
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 0) {
    const auto read = zarn::tools::parse_unified_diff(input);
    if (!read) {
      require(read.error().line >= 1);
      return 0;
    }
    for (const DiffHunk& hunk : read->hunks) check_counts(hunk);
    return 0;
  }
  const std::size_t split = input.find('\0');
  const std::string_view old_text = input.substr(0, split);
  const std::string_view new_text = split == std::string_view::npos ? std::string_view{} : input.substr(split + 1);
  const std::string diff = zarn::tools::unified_diff(old_text, new_text, "a/f", "b/f");
  const auto read = zarn::tools::parse_unified_diff(diff);
  require(read.has_value());
  require(read->hunks.empty() == (old_text == new_text));
  for (const DiffHunk& hunk : read->hunks) check_counts(hunk);
  require(apply(old_text, read->hunks) == new_text);
  return 0;
}
