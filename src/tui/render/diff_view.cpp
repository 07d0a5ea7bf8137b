/*
 * Turns one diff line into terminal rows. render_diff picks the colours for the line's kind, takes
 * either the highlighted spans or the plain text as the body, has wrap_spans cut it to the columns
 * left beside the gutter, and puts a gutter in front of each row. The background tint is set on
 * the row as a whole, so it also applies behind highlighted spans that set no background.
 */
#include "tui/render/diff_view.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include "platform/text/display_width.hpp"
#include "platform/text/utf8.hpp"

namespace zarn::tui::render {
namespace {

constexpr std::size_t kTabWidth = 4;

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Columns a character takes while fitting it into a row.
std::size_t fitting_width(char32_t c) {
  // Tabs come first because is_control is true for them as well and would give them no width.
  if (c == '\t') return kTabWidth;
  if (is_control(c)) return 0;
  if (c < 0x7F) return 1;
  return static_cast<std::size_t>(platform::text::code_point_width(c));
}

// Columns a character that does not fit is charged when it opens a row of its own: every
// character then takes some room, so wrapping always advances.
std::size_t forced_width(char32_t c) {
  if (c == '\t') return kTabWidth;
  // A control gets here when it follows a character wider than the row: at width 1, "好" leaves the
  // row at 2 columns, so even a character of width 0 no longer fits.
  if (is_control(c)) return 1;
  return fitting_width(c);
}

std::optional<TermColor> tint_of(DiffLineKind kind, const DiffPalette& palette) {
  switch (kind) {
    case DiffLineKind::Insert:
      return palette.insert_tint;
    case DiffLineKind::Delete:
      return palette.delete_tint;
    case DiffLineKind::Context:
      break;
  }
  return std::nullopt;
}

std::optional<TermColor> sign_color(DiffLineKind kind) {
  switch (kind) {
    case DiffLineKind::Insert:
      return TermColor::Green;
    case DiffLineKind::Delete:
      return TermColor::Red;
    case DiffLineKind::Context:
      break;
  }
  return std::nullopt;
}

constexpr TextStyle kDim = TextStyle{}.add(Modifiers::DIM);

}  // namespace

DiffPalette diff_palette(ColorDepth depth) {
  switch (depth) {
    case ColorDepth::TrueColor:
      return {TermColor::rgb(33, 58, 43), TermColor::rgb(74, 34, 29)};
    case ColorDepth::Ansi256:
      return {TermColor::indexed(22), TermColor::indexed(52)};
    case ColorDepth::Ansi16:
      break;
  }
  return {};
}

DiffPalette current_diff_palette() {
  // WT_SESSION is asked first because the detected depth is fixed at its first use and would miss
  // a later change.
  return diff_palette(wt_session_set() ? ColorDepth::TrueColor : detect_color_depth());
}

std::string_view diff_sign(DiffLineKind kind) {
  switch (kind) {
    case DiffLineKind::Insert:
      return "+";
    case DiffLineKind::Delete:
      return "-";
    case DiffLineKind::Context:
      break;
  }
  return " ";
}

std::vector<std::vector<StyledSpan>> wrap_spans(std::span<const StyledSpan> spans, std::size_t max_width) {
  max_width = std::max<std::size_t>(max_width, 1);
  std::vector<std::vector<StyledSpan>> rows;
  std::vector<StyledSpan> row;
  std::size_t row_width = 0;
  const auto close_row = [&] {
    rows.push_back(std::move(row));
    // A moved-from vector has no specified content, so it is emptied before it is used again.
    row.clear();
    row_width = 0;
  };
  for (const StyledSpan& span : spans) {
    const std::string_view text = span.content;
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = at;
      std::size_t prefix_width = 0;
      // Takes the longest run of whole characters that still fits, so no character is split and a
      // span is cut only where a row ends. A character of width 0 still joins a row that is
      // exactly full.
      while (end < text.size()) {
        const auto decoded = platform::text::decode_code_point(text, end);
        const std::size_t w = fitting_width(decoded.value);
        if (row_width + prefix_width + w > max_width) break;
        prefix_width += w;
        end += decoded.length;
      }
      if (end > at) {
        row.push_back({std::string(text.substr(at, end - at)), span.style});
        row_width += prefix_width;
        at = end;
        // A full row is closed at once, and the final push skips an empty one: "abcdef" at width 3
        // gives two rows, not three.
        if (row_width >= max_width) close_row();
        continue;
      }
      // Nothing fitted. The character moves to a fresh row and is placed there even if it is too
      // wide, so `at` moves on each round. At width 6, "abc\td" becomes "abc", then a tab and "d"
      // as separate spans.
      if (!row.empty()) close_row();
      const auto decoded = platform::text::decode_code_point(text, at);
      row.push_back({std::string(text.substr(at, decoded.length)), span.style});
      row_width = forced_width(decoded.value);
      at += decoded.length;
    }
  }
  if (!row.empty() || rows.empty()) rows.push_back(std::move(row));
  return rows;
}

std::vector<StyledLine> render_diff(const DiffLine& line, const DiffPalette& palette) {
  const std::optional<TermColor> tint = tint_of(line.kind, palette);
  const std::string number = std::to_string(line.line_number);

  // The 2 stands for the blank after the number and the sign. Comparing before subtracting avoids
  // unsigned wrap-around; a row too narrow for its gutter still gets one column of text and
  // becomes wider than `width`.
  std::size_t wrap_width = line.width > line.gutter_width + 2 ? line.width - (line.gutter_width + 2) : 0;
  wrap_width = std::max<std::size_t>(wrap_width, 1);

  TextStyle text_style;
  text_style.fg = sign_color(line.kind);
  text_style.bg = tint;

  std::vector<StyledSpan> body;
  // Highlighted spans replace `text` and keep their own colours; the green or red is then left to
  // the sign.
  if (line.highlighted) {
    body.assign(line.highlighted->begin(), line.highlighted->end());
    if (line.kind == DiffLineKind::Delete) {
      for (StyledSpan& span : body) {
        span.style.add_modifier |= Modifiers::DIM;
        // A span may ask for DIM to be taken away; without clearing that bit it would both add and
        // remove it.
        span.style.sub_modifier &= ~Modifiers::DIM;
      }
    }
  } else {
    body.push_back({std::string(line.text), text_style});
  }

  std::vector<std::vector<StyledSpan>> wrapped = wrap_spans(body, wrap_width);
  TextStyle row_style;
  row_style.bg = tint;

  std::vector<StyledLine> rows;
  rows.reserve(wrapped.size());
  for (std::size_t i = 0; i < wrapped.size(); ++i) {
    StyledLine row;
    row.style = row_style;
    row.spans.reserve(wrapped[i].size() + 2);
    if (i == 0) {
      // Aligns the number to the right: 7 with a gutter of 2 gives " 7 ". A longer number is not
      // cut, but then continuation rows, indented by gutter_width + 2, no longer line up with the
      // text.
      std::string gutter(line.gutter_width > number.size() ? line.gutter_width - number.size() : 0, ' ');
      gutter += number;
      gutter += ' ';
      row.spans.push_back({std::move(gutter), kDim});
      row.spans.push_back({std::string(diff_sign(line.kind)), text_style});
    } else {
      row.spans.push_back({std::string(line.gutter_width + 2, ' '), kDim});
    }
    std::move(wrapped[i].begin(), wrapped[i].end(), std::back_inserter(row.spans));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace zarn::tui::render
