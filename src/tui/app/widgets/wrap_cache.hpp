#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tui/render/viewport.hpp"

// The editor's text wrapped to the input box, kept between frames. Edits are noted rather than
// thrown away, so that the next layout at the same width re-wraps only from the row before the
// first change until the rows line up with the old ones again: a key typed into a long input
// costs a few rows, not the whole text.
//
//   cache.note_edit(at, removed, inserted);      // after every change of the text
//   auto rows = cache.rows(text, width);         // valid until the next edit or rows() call
namespace zarn::tui::app {

using render::InputRow;

class WrapCache {
 public:
  std::span<const InputRow> rows(std::string_view text, std::uint16_t width);
  // `removed` bytes at `at` were replaced by `inserted` bytes.
  void note_edit(std::size_t at, std::size_t removed, std::size_t inserted);
  // Forgets the rows (the text was replaced wholesale).
  void clear();

  // The width of the last layout; 0 when there is none.
  std::uint16_t width() const { return width_; }
  // True when the rows were made for the text as it is now.
  bool current() const { return width_ != 0 && !dirty_; }

 private:
  // The edited stretch since the last layout: [from, old_end) of the old text is now
  // [from, new_end) of the new one.
  struct Dirty {
    std::size_t from;
    std::size_t old_end;
    std::size_t new_end;
  };

  void wrap_all(std::string_view text);
  void rewrap(std::string_view text, const Dirty& dirty);

  std::uint16_t width_ = 0;
  std::vector<InputRow> rows_;
  std::optional<Dirty> dirty_;
};

// Index of the row the cursor is drawn on: the last row starting at or before it.
std::size_t row_of(std::span<const InputRow> rows, std::size_t cursor);

}  // namespace zarn::tui::app
