/*
 * Breaks text into rows in one forward pass, keeping byte offsets instead of copies. Each line
 * between "\n" characters is cut into grapheme clusters, which gather into words; a word becomes
 * one fragment, or several when it is too wide, and fragments fill the open row until one does not
 * fit. A finished row goes to the sink, whose answer can end the pass. No layout state passes from
 * one line to the next, since the open row is closed at the end of each.
 */
#include "platform/text/wrap.hpp"

#include <algorithm>
#include <utility>

#include "platform/text/display_width.hpp"
#include "platform/text/graphemes.hpp"

namespace zarn::platform::text {
namespace {

struct MeasuredCluster {
  std::size_t end;
  std::size_t width;
};

// A piece to place: a word or part of a broken word, with the spaces that follow it.
struct Fragment {
  std::size_t start;
  std::size_t text_end;
  std::size_t width;
  std::size_t spaces_end;
};

class Wrapper {
 public:
  Wrapper(std::size_t width, RowSink on_row) : width_(width == 0 ? 1 : width), on_row_(std::move(on_row)) {}

  bool stopped() const { return stopped_; }

  // Leading spaces make an empty word: for "  foo" the first call is place_word(0, 0, 2), which
  // opens a row with no text and two pending spaces.
  void wrap_line(std::string_view text, std::size_t line_start, std::size_t line_end) {
    const std::string_view line = text.substr(line_start, line_end - line_start);
    std::size_t word_start = line_start;
    std::size_t word_end = line_start;
    bool in_spaces = false;
    clusters_.clear();
    for (const Cluster& c : grapheme_clusters(line)) {
      if (stopped_) return;
      const std::size_t offset = line_start + c.offset;
      if (c.bytes == " ") {
        // Only the first space of a run ends the word; later ones just extend the gap.
        if (!in_spaces) word_end = offset;
        in_spaces = true;
        continue;
      }
      if (in_spaces) {
        place_word(word_start, word_end, offset);
        word_start = offset;
        in_spaces = false;
      }
      clusters_.push_back({offset + c.bytes.size(), cluster_width(c.bytes)});
    }
    if (in_spaces) {
      place_word(word_start, word_end, line_end);
    } else {
      // An empty line also comes here and places an empty fragment, which is how it gets its empty
      // row.
      place_word(word_start, line_end, line_end);
    }
    close_row();
  }

 private:
  // The word's clusters are in clusters_; consumes them.
  void place_word(std::size_t start, std::size_t text_end, std::size_t spaces_end) {
    std::size_t total = 0;
    for (const MeasuredCluster& c : clusters_) total += c.width;
    if (total <= width_) {
      place({start, text_end, total, spaces_end});
    } else {
      break_word(start, text_end, spaces_end);
    }
    clusters_.clear();
  }

  void break_word(std::size_t start, std::size_t text_end, std::size_t spaces_end) {
    std::size_t piece_start = start;
    std::size_t piece_end = start;
    std::size_t piece_width = 0;
    for (const MeasuredCluster& c : clusters_) {
      // The first test keeps a piece from being empty, so a cluster wider than the row is still
      // placed and the loop moves on.
      if (piece_end > piece_start && piece_width + c.width > width_) {
        place({piece_start, piece_end, piece_width, piece_end});
        piece_start = piece_end;
        piece_width = 0;
      }
      piece_end = c.end;
      piece_width += c.width;
    }
    // Only the last piece carries the spaces, and its row stays open: at width 4, "abcdefghij x"
    // ends with the row "ij x".
    place({piece_start, text_end, piece_width, spaces_end});
  }

  void place(const Fragment& f) {
    // Pending spaces count only once something follows them. For "hello world" at width 6, 5 + 1 +
    // 5 exceeds 6, so the row closes with its space outside the measured text.
    if (open_ && row_width_ + pending_spaces_ + f.width > width_) close_row();
    if (!open_) {
      open_ = true;
      row_ = {f.start, f.text_end, f.spaces_end};
      row_width_ = f.width;
    } else {
      row_width_ += pending_spaces_ + f.width;
      row_.text_end = f.text_end;
      row_.end = f.spaces_end;
    }
    // Only U+0020 gets here, one byte and one column each, so a byte difference serves as a column
    // count.
    pending_spaces_ = f.spaces_end - f.text_end;
  }

  void close_row() {
    if (!open_) return;
    // After a stop, the rest of a broken word may still open and close rows here, but the sink is
    // not called again.
    if (!stopped_ && !on_row_(row_)) stopped_ = true;
    open_ = false;
    row_width_ = 0;
    pending_spaces_ = 0;
  }

  std::size_t width_;
  RowSink on_row_;
  bool stopped_ = false;
  std::vector<MeasuredCluster> clusters_;
  WrappedRow row_{};
  bool open_ = false;
  std::size_t row_width_ = 0;
  std::size_t pending_spaces_ = 0;
};

}  // namespace

std::vector<WrappedRow> wrap_text(std::string_view text, std::size_t width) {
  std::vector<WrappedRow> rows;
  wrap_rows_from(text, width, 0, [&rows](const WrappedRow& row) {
    rows.push_back(row);
    return true;
  });
  return rows;
}

void wrap_rows_from(std::string_view text, std::size_t width, std::size_t from, const RowSink& on_row) {
  Wrapper wrapper(width, on_row);
  std::size_t line_start = std::min(from, text.size());
  while (!wrapper.stopped()) {
    const std::size_t newline = text.find('\n', line_start);
    const std::size_t line_end = newline == std::string_view::npos ? text.size() : newline;
    wrapper.wrap_line(text, line_start, line_end);
    if (newline == std::string_view::npos) break;
    // After a final "\n" this equals text.size(), so the next turn finds no newline and yields one
    // last empty row.
    line_start = newline + 1;
  }
}

}  // namespace zarn::platform::text
