/*
 * Turns two texts into a unified diff and reads such a diff back into hunks. Writing splits both
 * texts into lines that keep their breaks, swaps the lines for integer ids, searches for a
 * shortest edit script, slides the changes to conventional places and prints them with context.
 * Reading uses the same line split and lets the counts in a hunk header decide where its body
 * ends. Both ways share the marker for a last line without a break: writing adds a newline before
 * it, reading takes that newline off again. Parsed body lines point into the diff passed in, which
 * must outlive them.
 */
#include "tools/unified_diff.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <unordered_map>

namespace zarn::tools {
namespace {

constexpr std::size_t kContext = 3;

enum class OpKind { Equal, Delete, Insert };

// An Equal op stores the old index alone; the new one follows from counting the ops before it, and
// the printed text is taken from the old lines.
struct Op {
  OpKind kind;
  std::size_t line;  // index into the old text's lines (Equal, Delete) or the new text's (Insert)
};

// Myers' O(ND) search in linear space: the middle snake splits the problem in two, and common
// prefixes and suffixes are matched first at every level. Lines are compared as interned ids.
class Differ {
 public:
  Differ(std::vector<int> a, std::vector<int> b) : a_(std::move(a)), b_(std::move(b)) {}

  std::vector<Op> run() {
    diff(0, a_.size(), 0, b_.size());
    return std::move(ops_);
  }

 private:
  // Appends the ops for a[a_lo, a_hi) against b[b_lo, b_hi) in text order, so the left half must
  // recurse before the right one and the suffix must be written last. For ids 1 2 3 against 1 4 3
  // the prefix is 1, the suffix is 3, and just 2 against 4 goes on to the search.
  void diff(std::size_t a_lo, std::size_t a_hi, std::size_t b_lo, std::size_t b_hi) {
    std::size_t prefix = 0;
    while (a_lo + prefix < a_hi && b_lo + prefix < b_hi && a_[a_lo + prefix] == b_[b_lo + prefix]) ++prefix;
    for (std::size_t k = 0; k < prefix; ++k) ops_.push_back({OpKind::Equal, a_lo + k});
    a_lo += prefix;
    b_lo += prefix;
    // Counted after the prefix has been taken off, so no line is matched twice: for 1 1 against 1
    // the prefix uses up the new side and one Delete remains.
    std::size_t suffix = 0;
    while (a_lo + suffix < a_hi && b_lo + suffix < b_hi && a_[a_hi - 1 - suffix] == b_[b_hi - 1 - suffix]) ++suffix;
    a_hi -= suffix;
    b_hi -= suffix;

    if (a_lo == a_hi) {
      for (std::size_t j = b_lo; j < b_hi; ++j) ops_.push_back({OpKind::Insert, j});
    } else if (b_lo == b_hi) {
      for (std::size_t i = a_lo; i < a_hi; ++i) ops_.push_back({OpKind::Delete, i});
    } else {
      const auto [x, y] = middle_snake(a_lo, a_hi, b_lo, b_hi);
      diff(a_lo, x, b_lo, y);
      diff(x, a_hi, y, b_hi);
    }
    for (std::size_t k = 0; k < suffix; ++k) ops_.push_back({OpKind::Equal, a_hi + k});
  }

  // The point where a forward and a backward furthest-reaching path first overlap. Both ranges
  // are non-empty and differ in their first and last elements.
  std::pair<std::size_t, std::size_t> middle_snake(std::size_t a_lo, std::size_t a_hi, std::size_t b_lo,
                                                   std::size_t b_hi) {
    const auto n = static_cast<std::ptrdiff_t>(a_hi - a_lo);
    const auto m = static_cast<std::ptrdiff_t>(b_hi - b_lo);
    const std::ptrdiff_t max_d = (n + m + 1) / 2;
    const std::ptrdiff_t offset = max_d;
    // Diagonal k holds the points with x - y = k and is stored at offset + k, for k from -max_d to
    // max_d + 1. With n = 3 and m = 2, max_d is 3 and there are 8 slots; -1 marks a diagonal not
    // reached yet.
    const std::ptrdiff_t length = 2 * max_d + 2;
    std::vector<std::ptrdiff_t> forward(static_cast<std::size_t>(length), -1);
    std::vector<std::ptrdiff_t> backward(static_cast<std::size_t>(length), -1);
    // Seeds the slot that round d = 0 reads, so both searches start at x = 0 on diagonal 0.
    forward[static_cast<std::size_t>(offset + 1)] = 0;
    backward[static_cast<std::size_t>(offset + 1)] = 0;
    const std::ptrdiff_t delta = n - m;
    // The length of an edit script is odd exactly when delta is. With an odd one the paths meet on
    // a forward step, otherwise on a backward step, so each pass looks for an overlap in its own
    // case alone.
    const bool odd = delta % 2 != 0;
    const auto A = [&](std::ptrdiff_t i) { return a_[a_lo + static_cast<std::size_t>(i)]; };
    const auto B = [&](std::ptrdiff_t j) { return b_[b_lo + static_cast<std::size_t>(j)]; };
    const auto at = [](std::vector<std::ptrdiff_t>& v, std::ptrdiff_t i) -> std::ptrdiff_t& {
      return v[static_cast<std::size_t>(i)];
    };
    std::ptrdiff_t k1_start = 0, k1_end = 0, k2_start = 0, k2_end = 0;
    for (std::ptrdiff_t d = 0; d < max_d; ++d) {
      for (std::ptrdiff_t k1 = -d + k1_start; k1 <= d - k1_end; k1 += 2) {
        const std::ptrdiff_t k1_offset = offset + k1;
        // Reaches diagonal k1 from the neighbour that got further: from k1 + 1 by an insertion,
        // which keeps x, or from k1 - 1 by a deletion, which adds 1 to x. A tie goes to the
        // deletion.
        std::ptrdiff_t x1 = (k1 == -d || (k1 != d && at(forward, k1_offset - 1) < at(forward, k1_offset + 1)))
                                ? at(forward, k1_offset + 1)
                                : at(forward, k1_offset - 1) + 1;
        std::ptrdiff_t y1 = x1 - k1;
        while (x1 < n && y1 < m && A(x1) == B(y1)) ++x1, ++y1;
        at(forward, k1_offset) = x1;
        // Diagonals that run off the grid are left out from here on: x1 past n lowers the upper
        // bound, y1 past m raises the lower one.
        if (x1 > n) {
          k1_end += 2;
        } else if (y1 > m) {
          k1_start += 2;
        } else if (odd) {
          // The backward search counts from the far corner, so its diagonal k2 is forward diagonal
          // delta - k2. With n = 4 and m = 3, delta is 1 and forward diagonal 1 faces backward
          // diagonal 0. The paths overlap once x1 and x2 together cover n.
          const std::ptrdiff_t k2_offset = offset + delta - k1;
          if (k2_offset >= 0 && k2_offset < length && at(backward, k2_offset) != -1) {
            if (x1 >= n - at(backward, k2_offset)) return split(a_lo, b_lo, x1, y1);
          }
        }
      }
      for (std::ptrdiff_t k2 = -d + k2_start; k2 <= d - k2_end; k2 += 2) {
        const std::ptrdiff_t k2_offset = offset + k2;
        std::ptrdiff_t x2 = (k2 == -d || (k2 != d && at(backward, k2_offset - 1) < at(backward, k2_offset + 1)))
                                ? at(backward, k2_offset + 1)
                                : at(backward, k2_offset - 1) + 1;
        std::ptrdiff_t y2 = x2 - k2;
        while (x2 < n && y2 < m && A(n - x2 - 1) == B(m - y2 - 1)) ++x2, ++y2;
        at(backward, k2_offset) = x2;
        if (x2 > n) {
          k2_end += 2;
        } else if (y2 > m) {
          k2_start += 2;
        } else if (!odd) {
          const std::ptrdiff_t k1_offset = offset + delta - k2;
          if (k1_offset >= 0 && k1_offset < length && at(forward, k1_offset) != -1) {
            const std::ptrdiff_t x1 = at(forward, k1_offset);
            const std::ptrdiff_t y1 = offset + x1 - k1_offset;
            if (x1 >= n - x2) return split(a_lo, b_lo, x1, y1);
          }
        }
      }
    }
    // Unreachable for a minimal search without a time limit; a full replacement is still correct.
    return {a_hi, b_lo};
  }

  static std::pair<std::size_t, std::size_t> split(std::size_t a_lo, std::size_t b_lo, std::ptrdiff_t x,
                                                   std::ptrdiff_t y) {
    return {a_lo + static_cast<std::size_t>(x), b_lo + static_cast<std::size_t>(y)};
  }

  std::vector<int> a_;
  std::vector<int> b_;
  std::vector<Op> ops_;
};

// Slides every run of changed lines in one file as far up as it can go while the lines stay
// equal, merging it with earlier runs, then down again, and finally back up to a matching run in
// the other file, so that among equally short diffs the conventional one is chosen (an added
// blank line after a blank line, a removed brace after the block). `changed` and `other` carry
// one unset entry before and after the lines.
void shift_boundaries(const std::vector<int>& equivs, std::vector<char>& changed_storage,
                      std::vector<char>& other_storage) {
  // Steps over the spare entry in front, so indexes -1 and end are valid and unset; the flag loops
  // below have no bounds check and stop there.
  char* changed = changed_storage.data() + 1;
  char* other = other_storage.data() + 1;
  const auto line = [&](std::ptrdiff_t i) { return equivs[static_cast<std::size_t>(i)]; };
  const auto end = static_cast<std::ptrdiff_t>(equivs.size());
  std::ptrdiff_t i = 0;
  std::ptrdiff_t j = 0;
  for (;;) {
    while (i < end && !changed[i]) {
      // Keeps i and j in step: each unchanged line here pairs with one unchanged line there, and
      // changed lines there are passed over.
      while (other[j++]) {
      }
      ++i;
    }
    if (i == end) break;
    std::ptrdiff_t start = i;
    while (changed[++i]) {
    }
    while (other[j]) ++j;
    std::ptrdiff_t corresponding = end;
    std::ptrdiff_t run_length = 0;
    do {
      // A slide can swallow a neighbouring run, and the longer run may then slide further, so the
      // passes repeat until the length stays the same.
      run_length = i - start;
      // A run can move up when the line above it equals its last line: the one joins, the other
      // leaves, and the text stays the same. start is checked because the flags have a spare entry
      // in front but the lines do not.
      while (start > 0 && line(start - 1) == line(i - 1)) {
        changed[--start] = 1;
        changed[--i] = 0;
        while (changed[start - 1]) --start;
        while (other[--j]) {
        }
      }
      corresponding = other[j - 1] ? i : end;
      // Say { a } { b } replaces { a }, with one token a line. The added run at indexes 3 to 5
      // slides up to 2 to 4, since 2 and 5 are both }, stops at a against b, and comes back here
      // to 3 to 5, a whole block.
      while (i != end && line(start) == line(i)) {
        changed[start++] = 0;
        changed[i++] = 1;
        while (changed[i]) ++i;
        while (other[++j]) corresponding = i;
      }
    } while (run_length != i - start);
    // Goes back up to the last place where the run met a changed run in the other file, so that a
    // deletion and an insertion form one change.
    while (corresponding < i) {
      changed[--start] = 1;
      changed[--i] = 0;
      while (other[--j]) {
      }
    }
  }
}

std::vector<Op> conventional_ops(const std::vector<int>& a, const std::vector<int>& b, const std::vector<Op>& ops) {
  std::vector<char> deleted(a.size() + 2, 0), inserted(b.size() + 2, 0);
  for (const Op& op : ops) {
    if (op.kind == OpKind::Delete) deleted[op.line + 1] = 1;
    if (op.kind == OpKind::Insert) inserted[op.line + 1] = 1;
  }
  // The second call sees the deletions where this one left them and lines the insertions up with
  // them.
  shift_boundaries(a, deleted, inserted);
  shift_boundaries(b, inserted, deleted);
  std::vector<Op> out;
  out.reserve(ops.size());
  std::size_t i = 0, j = 0;
  // Sliding keeps the number of unchanged lines on each side, so they still pair off one to one
  // and i and j finish together.
  while (i < a.size() || j < b.size()) {
    if (i < a.size() && deleted[i + 1]) {
      out.push_back({OpKind::Delete, i++});
    } else if (j < b.size() && inserted[j + 1]) {
      out.push_back({OpKind::Insert, j++});
    } else {
      out.push_back({OpKind::Equal, i++});
      ++j;
    }
  }
  return out;
}

std::vector<Op> diff_lines(const std::vector<std::string_view>& old_lines,
                           const std::vector<std::string_view>& new_lines) {
  // One map serves both texts, so equal lines get equal ids: a b against b c becomes 0 1 against 1
  // 2. The break is part of the key, so a last line without one differs from the same line with
  // one.
  std::unordered_map<std::string_view, int> ids;
  const auto intern = [&](const std::vector<std::string_view>& lines) {
    std::vector<int> out;
    out.reserve(lines.size());
    for (std::string_view line : lines) out.push_back(ids.emplace(line, static_cast<int>(ids.size())).first->second);
    return out;
  };
  std::vector<int> a = intern(old_lines);
  std::vector<int> b = intern(new_lines);
  const std::vector<Op> ops = Differ(a, b).run();
  return conventional_ops(a, b, ops);
}

bool ends_with_break(std::string_view line) { return !line.empty() && (line.back() == '\n' || line.back() == '\r'); }

void append_line(std::string& out, char prefix, std::string_view line) {
  out += prefix;
  out += line;
  if (!ends_with_break(line)) out += "\n\\ No newline at end of file\n";
}

std::string range_text(std::size_t start, std::size_t count) {
  // POSIX: an empty range names the line before it.
  const std::size_t first = count == 0 ? start : start + 1;
  // start counts the lines before the range: 4 and 3 give 5,3, then 4 and 1 give 5, and 4 and 0
  // give 4,0.
  if (count == 1) return std::to_string(first);
  return std::to_string(first) + "," + std::to_string(count);
}

std::string_view without_break(std::string_view line) {
  // Tested first, or the carriage return would stay behind.
  if (line.ends_with("\r\n")) return line.substr(0, line.size() - 2);
  if (line.ends_with('\n') || line.ends_with('\r')) return line.substr(0, line.size() - 1);
  return line;
}

// Decimal digits; more than 18 are refused so that sums of starts and counts cannot overflow.
std::optional<std::uint64_t> read_number(std::string_view& text) {
  std::size_t digits = 0;
  std::uint64_t value = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    value = value * 10 + static_cast<std::uint64_t>(text[digits] - '0');
    if (++digits > 18) return std::nullopt;
  }
  if (digits == 0) return std::nullopt;
  text.remove_prefix(digits);
  return value;
}

// "start[,count]"; a count left out is 1.
bool read_range(std::string_view& text, std::uint64_t& start, std::uint64_t& count) {
  const auto first = read_number(text);
  if (!first) return false;
  start = *first;
  count = 1;
  if (!text.starts_with(',')) return true;
  text.remove_prefix(1);
  const auto second = read_number(text);
  if (!second) return false;
  count = *second;
  return true;
}

// "@@ -a[,b] +c[,d] @@" with an optional section heading after it.
bool read_hunk_header(std::string_view line, DiffHunk& hunk) {
  line = without_break(line);
  if (!line.starts_with("@@ -")) return false;
  line.remove_prefix(4);
  if (!read_range(line, hunk.old_start, hunk.old_count) || !line.starts_with(" +")) return false;
  line.remove_prefix(2);
  if (!read_range(line, hunk.new_start, hunk.new_count) || !line.starts_with(" @@")) return false;
  line.remove_prefix(3);
  return line.empty() || line.front() == ' ';
}

// 0-based index of the first line a side covers.
std::uint64_t first_index(std::uint64_t start, std::uint64_t count) { return count == 0 ? start : start - 1; }

}  // namespace

std::string UnifiedDiffError::message() const {
  return "unified diff, line " + std::to_string(line) + ": " + detail;
}

std::expected<UnifiedDiffText, UnifiedDiffError> parse_unified_diff(std::string_view diff) {
  // The split yields no empty line, which is what makes front() valid on the lines below.
  const std::vector<std::string_view> lines = split_diff_lines(diff);
  const auto fail = [](std::size_t index, std::string detail) {
    return std::unexpected(UnifiedDiffError{index + 1, std::move(detail)});
  };
  UnifiedDiffText out;
  std::size_t i = 0;
  if (i < lines.size() && lines[i].starts_with("--- ")) {
    if (i + 1 >= lines.size() || !lines[i + 1].starts_with("+++ ")) return fail(i + 1, "expected a \"+++ \" header");
    out.old_header = without_break(lines[i].substr(4));
    out.new_header = without_break(lines[i + 1].substr(4));
    i += 2;
  }
  std::uint64_t old_end = 0;  // first old and new line indexes the previous hunk left untouched
  std::uint64_t new_end = 0;
  while (i < lines.size()) {
    DiffHunk hunk;
    if (!read_hunk_header(lines[i], hunk)) return fail(i, "expected a hunk header");
    // Refused before first_index sees it, where 0 - 1 would wrap to a huge unsigned number.
    if ((hunk.old_count > 0 && hunk.old_start == 0) || (hunk.new_count > 0 && hunk.new_start == 0)) {
      return fail(i, "a non-empty range starts at line 0");
    }
    if (first_index(hunk.old_start, hunk.old_count) < old_end ||
        first_index(hunk.new_start, hunk.new_count) < new_end) {
      return fail(i, "hunks overlap or are out of order");
    }
    const std::size_t header = i++;
    std::uint64_t seen_old = 0;
    std::uint64_t seen_new = 0;
    bool marked = false;  // the last body line already had its marker
    const auto take_marker = [&]() -> bool {
      // The marker says that the newline before it belongs to the diff and not to the text, so
      // that newline is cut off the last body line. A second marker in a row is refused.
      if (hunk.lines.empty() || marked || !hunk.lines.back().text.ends_with('\n')) return false;
      std::string_view& text = hunk.lines.back().text;
      text.remove_suffix(1);
      marked = true;
      return true;
    };
    // The counts end the body, so a deleted line reading -- x, which is written as --- x, is not
    // taken for a file header.
    while (seen_old < hunk.old_count || seen_new < hunk.new_count) {
      if (i >= lines.size()) return fail(header, "the hunk ends before its counts are reached");
      const std::string_view line = lines[i];
      if (line.front() == '\\') {
        if (!take_marker()) return fail(i, "a marker without a line before it");
        ++i;
        continue;
      }
      HunkLine body;
      if (line.front() == '-') {
        body.kind = HunkLineKind::Deleted;
      } else if (line.front() == '+') {
        body.kind = HunkLineKind::Inserted;
      } else if (line.front() != ' ' && without_break(line).size() != 0) {
        return fail(i, "expected a line beginning with \" \", \"-\" or \"+\"");
      }
      // A line with nothing but its break stands for an empty context line without its leading
      // space and is kept whole; the others lose their first character.
      body.text = line.front() == ' ' || body.kind != HunkLineKind::Context ? line.substr(1) : line;
      const bool old_side = body.kind != HunkLineKind::Inserted;
      const bool new_side = body.kind != HunkLineKind::Deleted;
      if ((old_side && seen_old == hunk.old_count) || (new_side && seen_new == hunk.new_count)) {
        return fail(i, "more lines than the hunk header counts");
      }
      seen_old += old_side ? 1 : 0;
      seen_new += new_side ? 1 : 0;
      hunk.lines.push_back(body);
      marked = false;
      ++i;
    }
    // After the last body line the counts are full and the loop has ended, so a marker for that
    // line is picked up here.
    if (i < lines.size() && lines[i].front() == '\\') {
      if (!take_marker()) return fail(i, "a marker without a line before it");
      ++i;
    }
    if (hunk.lines.empty()) return fail(header, "an empty hunk");
    old_end = first_index(hunk.old_start, hunk.old_count) + hunk.old_count;
    new_end = first_index(hunk.new_start, hunk.new_count) + hunk.new_count;
    out.hunks.push_back(std::move(hunk));
  }
  return out;
}

std::vector<std::string_view> split_diff_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A lone carriage return ends a line, but one before a newline waits for it: a\r\nb\rc gives
    // a\r\n, b\r and c. Joined again, the pieces are the whole text.
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
      lines.push_back(text.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::string unified_diff(std::string_view old_text, std::string_view new_text, std::string_view label) {
  return unified_diff(old_text, new_text, label, label);
}

std::string unified_diff(std::string_view old_text, std::string_view new_text, std::string_view old_label,
                         std::string_view new_label) {
  const auto old_lines = split_diff_lines(old_text);
  const auto new_lines = split_diff_lines(new_text);
  const std::vector<Op> ops = diff_lines(old_lines, new_lines);

  // Lines of each text consumed before op k.
  std::vector<std::size_t> old_before(ops.size() + 1, 0), new_before(ops.size() + 1, 0);
  for (std::size_t k = 0; k < ops.size(); ++k) {
    old_before[k + 1] = old_before[k] + (ops[k].kind != OpKind::Insert ? 1 : 0);
    new_before[k + 1] = new_before[k] + (ops[k].kind != OpKind::Delete ? 1 : 0);
  }

  std::string out;
  std::size_t k = 0;
  while (k < ops.size()) {
    if (ops[k].kind == OpKind::Equal) {
      ++k;
      continue;
    }
    const std::size_t start = k >= kContext ? k - kContext : 0;
    std::size_t end = k;
    for (;;) {
      while (end < ops.size() && ops[end].kind != OpKind::Equal) ++end;
      std::size_t run = 0;
      while (end + run < ops.size() && ops[end + run].kind == OpKind::Equal) ++run;
      // It takes seven unchanged lines to part two hunks: three close the first, three open the
      // next and one is left out. Six or fewer are taken in and the hunk goes on.
      if (end + run < ops.size() && run <= 2 * kContext) {
        end += run;
        continue;
      }
      end += std::min(run, kContext);
      break;
    }
    // Written with the first hunk only, so equal texts give an empty string.
    if (out.empty()) {
      out.append("--- ").append(old_label).append("\n+++ ").append(new_label).append("\n");
    }
    out += "@@ -" + range_text(old_before[start], old_before[end] - old_before[start]) + " +" +
           range_text(new_before[start], new_before[end] - new_before[start]) + " @@\n";
    for (std::size_t i = start; i < end;) {
      if (ops[i].kind == OpKind::Equal) {
        append_line(out, ' ', old_lines[ops[i].line]);
        ++i;
        continue;
      }
      // Within one change, removed lines come before added ones.
      std::size_t change_end = i;
      while (change_end < end && ops[change_end].kind != OpKind::Equal) ++change_end;
      for (std::size_t j = i; j < change_end; ++j) {
        if (ops[j].kind == OpKind::Delete) append_line(out, '-', old_lines[ops[j].line]);
      }
      for (std::size_t j = i; j < change_end; ++j) {
        if (ops[j].kind == OpKind::Insert) append_line(out, '+', new_lines[ops[j].line]);
      }
      i = change_end;
    }
    k = end;
  }
  return out;
}

}  // namespace zarn::tools
