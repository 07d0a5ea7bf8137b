#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tui/render/color_depth.hpp"
#include "tui/render/styled_line.hpp"

// One diff line as terminal rows: a dim line-number gutter, the coloured sign, and the text
// wrapped so that continuation rows start under the first row's text.
//
//   DiffLine line{.text = "int x;", .line_number = 7, .width = 76, .gutter_width = 2,
//                 .kind = DiffLineKind::Insert};
//   std::vector<StyledLine> rows = render_diff(line, diff_palette(ColorDepth::Ansi256));
namespace zarn::tui::render {

enum class DiffLineKind : std::uint8_t { Insert, Delete, Context };

struct DiffLine {
  std::string_view text;  // without trailing "\n"s; a "\r" before them stays
  // The old file's line for Delete, the new file's for Insert and Context.
  std::uint64_t line_number = 0;
  std::size_t width = 0;         // columns of the whole row
  std::size_t gutter_width = 1;  // digits of the largest line number of the diff
  std::optional<std::span<const StyledSpan>> highlighted = std::nullopt;  // the highlighted `text`
  DiffLineKind kind = DiffLineKind::Context;
};

// Background tints of inserted and deleted rows; absent leaves the terminal's own background.
struct DiffPalette {
  std::optional<TermColor> insert_tint;
  std::optional<TermColor> delete_tint;

  bool operator==(const DiffPalette&) const = default;
};

// TrueColor: Rgb(33, 58, 43) and Rgb(74, 34, 29); Ansi256: Indexed(22) and Indexed(52); Ansi16:
// no tints.
DiffPalette diff_palette(ColorDepth depth);

// The palette for this terminal: TrueColor when WT_SESSION is set now, else detect_color_depth().
DiffPalette current_diff_palette();

// The sign character of a kind: "+", "-" or " ".
std::string_view diff_sign(DiffLineKind kind);

// The rows of one diff line, first row first. On Delete rows highlighted spans are dimmed.
std::vector<StyledLine> render_diff(const DiffLine& line, const DiffPalette& palette);

// Splits styled text into rows of at most `max_width` columns (at least 1), keeping each span's
// style. A tab stays in the text and takes 4 columns; other controls take none; a character wider
// than the whole row gets a row of its own. Always at least one row.
std::vector<std::vector<StyledSpan>> wrap_spans(std::span<const StyledSpan> spans, std::size_t max_width);

}  // namespace zarn::tui::render
