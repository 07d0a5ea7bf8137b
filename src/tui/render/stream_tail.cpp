/*
 * Cuts styled lines into terminal rows by column count, with no regard for words, and picks the
 * last rows of a list of lines. Each span is cleaned first, then cut by plain counting if it is
 * printable ASCII and by grapheme clusters otherwise. Both ways carry on from the same `rows` and
 * `used`, so spans of either kind can share a row.
 */
#include "tui/render/stream_tail.hpp"

#include <algorithm>
#include <string>

#include "platform/text/display_width.hpp"
#include "platform/text/graphemes.hpp"
#include "platform/text/terminal_sanitize.hpp"

namespace zarn::tui::render {
namespace {

bool is_blank(const StyledLine& line) {
  return std::all_of(line.spans.begin(), line.spans.end(),
                     [](const StyledSpan& span) { return span.content.find_first_not_of(' ') == std::string::npos; });
}

// As the cells of the viewport will hold it.
std::string one_row(std::string_view text) {
  std::string clean = platform::text::sanitize_for_single_line(text, " ");
  std::replace(clean.begin(), clean.end(), '\t', ' ');
  return clean;
}

// Every byte one cluster one column wide: the rows are cut by counting, which a paragraph of
// megabytes on one line needs.
bool printable_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// The span's rows as the cluster walk below cuts them, for text of printable ASCII.
void wrap_ascii(std::vector<StyledLine>& rows, std::size_t& used, std::string_view text, const StyledLine& line,
                const TextStyle& style, std::size_t width) {
  // `piece` is the first byte not yet placed. "abcdef" at width 3 pushes "abc", opens a row, and
  // leaves the loop with "def", which fits exactly, so no empty row follows a full one.
  std::size_t piece = 0;
  for (;;) {
    // `used` can be past `width` when a wide character stands on a one-column row; the subtraction
    // would wrap around then.
    const std::size_t fits = used >= width ? 0 : width - used;
    if (text.size() - piece <= fits) break;
    if (fits > 0) rows.back().push(std::string(text.substr(piece, fits)), style);
    rows.emplace_back(std::vector<StyledSpan>{}, line.style);
    piece += fits;
    used = 0;
  }
  if (piece < text.size()) rows.back().push(std::string(text.substr(piece)), style);
  used += text.size() - piece;
}

}  // namespace

std::vector<StyledLine> wrap_as_terminal(const StyledLine& line, std::size_t width) {
  width = std::max<std::size_t>(width, 1);
  std::vector<StyledLine> rows(1, StyledLine({}, line.style));
  std::size_t used = 0;
  for (const StyledSpan& span : line.spans) {
    const std::string text = one_row(span.content);
    if (printable_ascii(text)) {
      wrap_ascii(rows, used, text, line, span.style, width);
      continue;
    }
    std::size_t piece = 0;
    for (const platform::text::Cluster& cluster : platform::text::grapheme_clusters(text)) {
      const std::size_t cluster_width = platform::text::cluster_width(cluster.bytes);
      // A row is only ended once it holds something, so a cluster wider than the whole row still
      // gets placed. Clusters of no width never start a row.
      if (cluster_width > 0 && used > 0 && used + cluster_width > width) {
        if (cluster.offset > piece) rows.back().push(text.substr(piece, cluster.offset - piece), span.style);
        rows.emplace_back(std::vector<StyledSpan>{}, line.style);
        used = 0;
        piece = cluster.offset;
      }
      used += cluster_width;
    }
    // Whatever is left of the span goes on the open row, where the next span continues at `used`.
    if (piece < text.size()) rows.back().push(text.substr(piece), span.style);
  }
  return rows;
}

std::vector<StyledLine> tail_rows(const std::vector<StyledLine>& lines, std::size_t width, std::size_t max_rows) {
  auto end = lines.end();
  while (end != lines.begin() && is_blank(*std::prev(end))) --end;
  // Wrapped from the end back, only as far as the rows are wanted.
  std::vector<StyledLine> reversed;
  // Rows are gathered last first, and the final return turns them round. A `max_rows` that falls
  // inside a wrapped line keeps the end of that line.
  for (auto line = end; line != lines.begin() && reversed.size() < max_rows;) {
    --line;
    std::vector<StyledLine> rows = wrap_as_terminal(*line, width);
    for (auto row = rows.rbegin(); row != rows.rend() && reversed.size() < max_rows; ++row) {
      reversed.push_back(std::move(*row));
    }
  }
  return {std::make_move_iterator(reversed.rbegin()), std::make_move_iterator(reversed.rend())};
}

}  // namespace zarn::tui::render
