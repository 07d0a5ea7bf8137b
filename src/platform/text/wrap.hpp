#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

namespace zarn::platform::text {

// One wrapped row as byte offsets into the wrapped text.
struct WrappedRow {
  std::size_t start;     // first byte of the row
  std::size_t text_end;  // end of the row's text, without the spaces that follow it
  std::size_t end;       // end of those spaces; the next row starts here unless a "\n" follows

  bool operator==(const WrappedRow&) const = default;
};

// Wraps `text` to `width` display columns:
//   - every "\n" ends a row and belongs to none; an empty line gives one empty row;
//   - words are separated by U+0020 spaces and placed first-fit; the spaces after a row's last
//     word stay on that row (in text_end..end) and never count towards its width, so
//     "hello world" at width 6 gives "hello " and "world";
//   - a word wider than the width is broken on grapheme cluster boundaries, and a single
//     cluster wider than the width gets a row of its own;
//   - no indentation is added; leading spaces of a line are kept on its first row.
// A width of 0 is taken as 1.
//   for (const WrappedRow& row : wrap_text(text, 40)) draw(text.substr(row.start, row.text_end - row.start));
std::vector<WrappedRow> wrap_text(std::string_view text, std::size_t width);

// Receives each row in turn; returning false stops the wrapping.
using RowSink = std::function<bool(const WrappedRow&)>;

// The rows wrap_text would make from `from` on, when `from` is the start of one of its rows:
// every row starts afresh, so re-wrapping after an edit can begin at a row before it and stop
// once a row lines up with the old rows again.
void wrap_rows_from(std::string_view text, std::size_t width, std::size_t from, const RowSink& on_row);

}  // namespace zarn::platform::text
