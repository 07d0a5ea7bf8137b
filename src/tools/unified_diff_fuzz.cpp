// libFuzzer target for the unified-diff writer: `scripts/fuzz unified_diff_fuzz`.
//
// Input: the old text, a NUL byte, the new text (no NUL: the new text is empty). The diff,
// applied to the old text, must give the new one.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/unified_diff.hpp"

namespace {

using zarn::tools::split_diff_lines;

// Aborting makes libFuzzer report the input as a crash and keep it; unlike assert, this stays
// active under NDEBUG.
void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "unified_diff_fuzz: %s\n", what);
  std::abort();
}

// Takes the digits off the front of `text`; on nullopt `text` is left as it was. "12,3" gives 12
// and leaves ",3".
std::optional<std::size_t> number(std::string_view& text) {
  std::size_t value = 0;
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    value = value * 10 + static_cast<std::size_t>(text[digits] - '0');
    ++digits;
  }
  // The length is judged after the loop: a long run of digits may have wrapped `value`, which is
  // then dropped here.
  if (digits == 0 || digits > 12) return std::nullopt;
  text.remove_prefix(digits);
  return value;
}

// "start[,count]"; a count of 1 is left out.
void range(std::string_view& text, std::size_t& start, std::size_t& count) {
  const auto first = number(text);
  require(first.has_value(), "hunk range without a start");
  start = *first;
  count = 1;
  if (!text.starts_with(',')) return;
  text.remove_prefix(1);
  const auto second = number(text);
  // Holds the writer to one spelling: "3" and "3,0" pass, "3,1" does not.
  require(second.has_value() && *second != 1, "hunk count missing or written as 1");
  count = *second;
}

// A small reader of what unified_diff writes, applying it as it goes.
std::string apply(std::string_view old_text, std::string_view diff, std::string_view label) {
  const std::vector<std::string_view> old_lines = split_diff_lines(old_text);
  std::vector<std::string_view> lines = split_diff_lines(diff);
  const std::string header_old = "--- " + std::string(label) + "\n";
  const std::string header_new = "+++ " + std::string(label) + "\n";
  // Two headers and at least one range line; the size is tested first so that lines[0] and
  // lines[1] exist.
  require(lines.size() >= 3 && lines[0] == header_old && lines[1] == header_new, "headers");
  std::string out;
  std::size_t copied = 0;   // old lines taken so far
  std::size_t written = 0;  // new lines given so far
  std::size_t i = 2;
  std::size_t previous_end = 0;
  while (i < lines.size()) {
    std::string_view head = lines[i++];
    require(head.starts_with("@@ -") && head.ends_with(" @@\n"), "hunk header");
    head.remove_prefix(4);
    std::size_t old_start = 0, old_count = 0, new_start = 0, new_count = 0;
    range(head, old_start, old_count);
    require(head.starts_with(" +"), "hunk header separator");
    head.remove_prefix(2);
    range(head, new_start, new_count);
    require(head == " @@\n", "hunk header end");
    require(old_count + new_count > 0, "empty hunk");
    // An empty range names the line before it.
    const std::size_t old_first = old_count == 0 ? old_start : old_start - 1;
    // With "-0,1" the subtraction above wraps, so this has to stand before any use of old_first.
    require(old_count == 0 || old_start >= 1, "old start");
    require(old_first >= previous_end && old_first + old_count <= old_lines.size(), "hunk out of order or range");
    // Lines between hunks are unchanged and count on both sides; `written` must be up to date for
    // the new_start test that follows.
    for (; copied < old_first; ++copied, ++written) out += old_lines[copied];
    require(new_start == (new_count == 0 ? written : written + 1), "new start");

    std::size_t seen_old = 0, seen_new = 0;
    // Body lines carry a sign in front, so content that itself begins with "@@ " cannot end the
    // hunk early.
    while (i < lines.size() && !lines[i].starts_with("@@ ")) {
      const std::string_view line = lines[i++];
      require(!line.empty() && line != "\\ No newline at end of file\n", "stray body line");
      std::string content(line.substr(1));
      // The marker speaks of the line before it, whose "\n" belongs to the diff and not to the
      // text: "+b\n" and a marker give "b".
      if (i < lines.size() && lines[i] == "\\ No newline at end of file\n") {
        require(content.ends_with('\n'), "marker after a line with a break of its own");
        content.pop_back();
        ++i;
      }
      const char kind = line[0];
      if (kind == ' ' || kind == '-') {
        require(copied < old_lines.size() && old_lines[copied] == content, "context or removed line differs");
        ++copied;
        ++seen_old;
      }
      if (kind == ' ' || kind == '+') {
        out += content;
        ++seen_new;
        ++written;
      }
      require(kind == ' ' || kind == '-' || kind == '+', "body line kind");
    }
    // The body was read up to the next range line, not by the counts, so this is what ties the two
    // together.
    require(seen_old == old_count && seen_new == new_count, "hunk counts");
    previous_end = copied;
  }
  for (; copied < old_lines.size(); ++copied) out += old_lines[copied];
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  // Without a NUL, `split` is npos and this takes the whole input; the next line tests for npos
  // because split + 1 would wrap to 0.
  const std::string_view old_text = input.substr(0, split);
  const std::string_view new_text = split == std::string_view::npos ? std::string_view{} : input.substr(split + 1);

  std::string joined;
  for (std::string_view line : split_diff_lines(old_text)) joined += line;
  require(joined == old_text, "lines do not add up to the text");

  const std::string diff = zarn::tools::unified_diff(old_text, new_text, "f");
  // Equal texts must not even give headers. apply demands headers and a hunk, so it runs only for
  // texts that differ.
  if (old_text == new_text) {
    require(diff.empty(), "equal texts have a diff");
    return 0;
  }
  require(!diff.empty(), "different texts have no diff");
  require(apply(old_text, diff, "f") == new_text, "the diff does not turn the old text into the new");
  return 0;
}
