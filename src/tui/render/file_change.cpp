/*
 * Turns the JSON arguments of a file-changing tool call into styled terminal rows. The old and new
 * texts are picked out of the arguments, diffed as text, and the diff is read back into hunks
 * whose lines each become one or more rows; the indent goes on last. The hunks are walked twice,
 * because the gutter width and the choice to highlight depend on totals that must be known before
 * the first row is drawn. The texts are views into the JSON value, which has to outlive the
 * rendering.
 */
#include "tui/render/file_change.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/json/json.hpp"
#include "platform/text/utf8.hpp"
#include "tools/builtin/catalogue.hpp"
#include "tools/unified_diff.hpp"
#include "tui/render/highlight.hpp"

namespace zarn::tui::render {
namespace {

constexpr std::size_t kIndentWidth = 4;
constexpr std::string_view kHunkSeparator = "⋮";

// The result points into `object`, so it is good only while that value lives unchanged. A missing
// key and a value of another type both give an empty view, which callers cannot tell from a real
// empty string.
std::string_view string_field(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return {};
  return found->get_ref<const std::string&>();
}

struct FileChangeTexts {
  std::string_view path;
  std::string_view old_text;
  std::string_view new_text;
};

// One empty side is fine and shows as pure insertion or deletion; only a call with no text at all
// is turned away. A write gets an empty old text, so all of its content comes out as inserted.
std::optional<FileChangeTexts> texts_of(std::string_view tool, const nlohmann::json& arguments) {
  if (tool == tools::builtin::kEditFile) {
    FileChangeTexts texts{string_field(arguments, "file_path"), string_field(arguments, "old_string"),
                          string_field(arguments, "new_string")};
    if (texts.old_text.empty() && texts.new_text.empty()) return std::nullopt;
    return texts;
  }
  if (tool == tools::builtin::kWriteFile) {
    FileChangeTexts texts{string_field(arguments, "file_path"), {}, string_field(arguments, "content")};
    if (texts.new_text.empty()) return std::nullopt;
    return texts;
  }
  return std::nullopt;
}

std::size_t decimal_digits(std::uint64_t value) {
  // Starts at one because 0 still takes a column: 9 gives 1, while 10 is divided once and gives 2.
  std::size_t digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

// Only "\n" is stripped, so "a\r\n" becomes "a\r".
std::string_view without_newlines(std::string_view text) {
  while (text.ends_with('\n')) text.remove_suffix(1);
  return text;
}

DiffLineKind kind_of(tools::HunkLineKind kind) {
  switch (kind) {
    case tools::HunkLineKind::Deleted:
      return DiffLineKind::Delete;
    case tools::HunkLineKind::Inserted:
      return DiffLineKind::Insert;
    case tools::HunkLineKind::Context:
      break;
  }
  return DiffLineKind::Context;
}

// Walks the lines of a hunk with the number each one shows.
template <typename Visit>
void for_each_numbered_line(const tools::DiffHunk& hunk, Visit visit) {
  // Each side has its own count, and a line advances only the sides it exists on. With both starts
  // at 1, a context, a deleted, an inserted and a context line show 1, 2, 2 and 3.
  std::uint64_t old_line = hunk.old_start;
  std::uint64_t new_line = hunk.new_start;
  for (std::size_t i = 0; i < hunk.lines.size(); ++i) {
    const tools::HunkLine& line = hunk.lines[i];
    switch (line.kind) {
      case tools::HunkLineKind::Context:
        // Once insertions and deletions differ in number the two counts drift apart; context lines
        // show their place in the new text.
        visit(i, line, new_line);
        ++old_line;
        ++new_line;
        break;
      case tools::HunkLineKind::Deleted:
        visit(i, line, old_line);
        ++old_line;
        break;
      case tools::HunkLineKind::Inserted:
        visit(i, line, new_line);
        ++new_line;
        break;
    }
  }
}

// The diff text split at "\n", each line one unstyled span: shown when it cannot be read back.
std::vector<StyledLine> plain_lines(std::string_view diff) {
  std::vector<StyledLine> lines;
  while (!diff.empty()) {
    const std::size_t end = diff.find('\n');
    std::string_view line = diff.substr(0, end);
    // Without a final "\n", `end` is npos and `end + 1` would wrap to 0, removing nothing and
    // looping forever.
    diff.remove_prefix(end == std::string_view::npos ? diff.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(StyledLine({StyledSpan{std::string(line), {}}}));
  }
  return lines;
}

// Highlights all lines of a hunk as one text, so that constructs spanning lines keep their state.
// The result has exactly one entry per hunk line, in order, or is nothing.
std::optional<std::vector<std::vector<StyledSpan>>> highlight_hunk(const tools::DiffHunk& hunk,
                                                                   std::string_view language) {
  std::string text;
  for (const tools::HunkLine& line : hunk.lines) {
    text += line.text;
    // A last line may lack its "\n"; a deleted "a" followed by an inserted "b" would otherwise
    // merge into the single line "ab".
    if (!line.text.ends_with('\n')) text += '\n';
  }
  auto spans = highlight_diff_text(text, language);
  // render_hunks indexes the result by hunk line, so a different count would read the wrong entry
  // or past the end.
  if (!spans || spans->size() != hunk.lines.size()) return std::nullopt;
  return spans;
}

std::vector<StyledLine> render_hunks(const tools::UnifiedDiffText& diff, std::string_view path,
                                     std::size_t content_width, const DiffPalette& palette) {
  std::uint64_t largest = 0;
  std::size_t line_count = 0;
  std::size_t text_bytes = 0;
  for (const tools::DiffHunk& hunk : diff.hunks) {
    for_each_numbered_line(hunk, [&](std::size_t, const tools::HunkLine& line, std::uint64_t number) {
      largest = std::max(largest, number);
      ++line_count;
      text_bytes += line.text.size();
    });
  }
  // One width serves all hunks, taken from the largest number shown in any of them, so the sign
  // column lines up down the whole diff.
  const std::size_t gutter_width = decimal_digits(largest);
  // The limits apply to the diff as a whole, not to each hunk, and a diff exactly at a limit is
  // still highlighted. An empty language switches highlighting off below.
  const std::string_view language =
      line_count > MAX_HIGHLIGHT_LINES || text_bytes > MAX_HIGHLIGHT_BYTES ? std::string_view{} : diff_language(path);

  std::vector<StyledLine> out;
  out.reserve(line_count + diff.hunks.size());
  for (std::size_t h = 0; h < diff.hunks.size(); ++h) {
    const tools::DiffHunk& hunk = diff.hunks[h];
    if (h > 0) {
      const TextStyle dim = TextStyle{}.add(Modifiers::DIM);
      // The extra blank stands for the space after the number, which puts the separator in the
      // sign column.
      out.push_back(StyledLine({StyledSpan{std::string(gutter_width + 1, ' '), dim},
                                StyledSpan{std::string(kHunkSeparator), dim}}));
    }
    // Declared outside the walk because each `diff_line` only borrows its spans from here.
    std::optional<std::vector<std::vector<StyledSpan>>> highlighted;
    if (!language.empty()) highlighted = highlight_hunk(hunk, language);
    for_each_numbered_line(hunk, [&](std::size_t i, const tools::HunkLine& line, std::uint64_t number) {
      DiffLine diff_line;
      diff_line.text = without_newlines(line.text);
      diff_line.line_number = number;
      diff_line.width = content_width;
      diff_line.gutter_width = gutter_width;
      if (highlighted) diff_line.highlighted = std::span<const StyledSpan>((*highlighted)[i]);
      diff_line.kind = kind_of(line.kind);
      // A long line wraps, so this can give several rows.
      std::vector<StyledLine> rows = render_diff(diff_line, palette);
      std::move(rows.begin(), rows.end(), std::back_inserter(out));
    });
  }
  return out;
}

}  // namespace

std::string_view diff_language(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // A name such as ".bashrc" has its only dot in front and counts as having no extension; ".."
  // needs its own test, as its last dot is at 1.
  if (dot == std::string_view::npos || dot == 0 || name == "..") return {};
  const std::string_view extension = name.substr(dot + 1);
  if (!platform::text::is_valid_utf8(extension)) return {};
  return extension;
}

std::vector<StyledLine> render_file_change(std::string_view tool, std::string_view arguments_json,
                                           std::size_t width) {
  // Cheap checks first, so that other tools never touch the environment.
  if (tool != tools::builtin::kEditFile && tool != tools::builtin::kWriteFile) return {};
  return render_file_change(tool, arguments_json, width, current_diff_palette());
}

std::vector<StyledLine> render_file_change(std::string_view tool, std::string_view arguments_json,
                                           std::size_t width, const DiffPalette& palette) {
  const auto arguments = platform::json::parse_json(arguments_json);
  // The pointer refers to the local parse result, which lives until the rows are built. Text that
  // does not parse is passed on as null and gives no rows.
  return render_file_change(tool, arguments ? &*arguments : nullptr, width, palette);
}

std::vector<StyledLine> render_file_change(std::string_view tool, const nlohmann::json* arguments, std::size_t width) {
  // Repeated here because this overload is called directly, and the palette should not be looked
  // up for other tools.
  if (tool != tools::builtin::kEditFile && tool != tools::builtin::kWriteFile) return {};
  return render_file_change(tool, arguments, width, current_diff_palette());
}

std::vector<StyledLine> render_file_change(std::string_view tool, const nlohmann::json* arguments, std::size_t width,
                                           const DiffPalette& palette) {
  if (arguments == nullptr || !arguments->is_object()) return {};
  const std::optional<FileChangeTexts> texts = texts_of(tool, *arguments);
  if (!texts) return {};

  const std::string path(texts->path);
  const std::string diff_text =
      tools::unified_diff(texts->old_text, texts->new_text, "a/" + path, "b/" + path);
  if (diff_text.empty()) return {};
  // Room for the indent is taken off before wrapping. The subtraction is unsigned, so a width of 4
  // or less is held at 0 instead of wrapping to a huge number; 80 leaves 76.
  const std::size_t content_width = width > kIndentWidth ? width - kIndentWidth : 0;

  const auto diff = tools::parse_unified_diff(diff_text);
  std::vector<StyledLine> lines =
      diff ? render_hunks(*diff, texts->path, content_width, palette) : plain_lines(diff_text);
  for (StyledLine& line : lines) {
    // Added after wrapping, so continuation rows and separators are indented too.
    line.spans.insert(line.spans.begin(), StyledSpan{std::string(kIndentWidth, ' '), {}});
  }
  return lines;
}

}  // namespace zarn::tui::render
