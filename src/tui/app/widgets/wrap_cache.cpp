#include "tui/app/widgets/wrap_cache.hpp"

#include <algorithm>

#include "platform/text/wrap.hpp"

namespace zarn::tui::app {
namespace {

InputRow input_row(const platform::text::WrappedRow& row) { return {row.start, row.end + 1}; }

// First row whose start is at or after `offset`.
std::vector<InputRow>::const_iterator first_row_from(const std::vector<InputRow>& rows, std::size_t offset) {
  return std::lower_bound(rows.begin(), rows.end(), offset,
                          [](const InputRow& row, std::size_t value) { return row.start < value; });
}

}  // namespace

std::size_t row_of(std::span<const InputRow> rows, std::size_t cursor) {
  const auto after = std::upper_bound(rows.begin(), rows.end(), cursor,
                                      [](std::size_t value, const InputRow& row) { return value < row.start; });
  return after == rows.begin() ? 0 : static_cast<std::size_t>(after - rows.begin() - 1);
}

std::span<const InputRow> WrapCache::rows(std::string_view text, std::uint16_t width) {
  width = std::max<std::uint16_t>(width, 1);
  if (width != width_) {
    width_ = width;
    wrap_all(text);
  } else if (dirty_) {
    rewrap(text, *dirty_);
  }
  dirty_.reset();
  return rows_;
}

void WrapCache::note_edit(std::size_t at, std::size_t removed, std::size_t inserted) {
  if (width_ == 0) return;
  if (!dirty_) {
    dirty_ = Dirty{at, at + removed, at + inserted};
    return;
  }
  // Both stretches in the coordinates of the text before this edit, then the union mapped to
  // the oldest text (past new_end the two differ by a constant) and to the newest.
  const Dirty& d = *dirty_;
  const std::size_t from = std::min(d.from, at);
  const std::size_t to = std::max(d.new_end, at + removed);
  dirty_ = Dirty{from, to - d.new_end + d.old_end, to - removed + inserted};
}

void WrapCache::clear() {
  width_ = 0;
  rows_.clear();
  dirty_.reset();
}

void WrapCache::wrap_all(std::string_view text) {
  rows_.clear();
  platform::text::wrap_rows_from(text, width_, 0, [this](const platform::text::WrappedRow& row) {
    rows_.push_back(input_row(row));
    return true;
  });
}

void WrapCache::rewrap(std::string_view text, const Dirty& dirty) {
  // A row's break depends on the first word of the row after it, so the row before the one
  // holding the change may change too; every row starts afresh, so wrapping can begin there.
  std::size_t first = row_of(rows_, dirty.from);
  if (first > 0) --first;
  const std::size_t restart = rows_[first].start;
  const auto shift = [&](std::size_t old_offset) { return old_offset - dirty.old_end + dirty.new_end; };

  std::vector<InputRow> fresh;
  std::size_t resume = rows_.size();
  platform::text::wrap_rows_from(text, width_, restart, [&](const platform::text::WrappedRow& row) {
    // Past the change, a row starting where an old row started (moved by the edit) begins the
    // same rows as before.
    if (row.start >= dirty.new_end) {
      const std::size_t old_start = row.start - dirty.new_end + dirty.old_end;
      const auto old_row = first_row_from(rows_, old_start);
      if (old_row != rows_.end() && old_row->start == old_start) {
        resume = static_cast<std::size_t>(old_row - rows_.begin());
        return false;
      }
    }
    fresh.push_back(input_row(row));
    return true;
  });

  for (std::size_t i = resume; i < rows_.size(); ++i) rows_[i] = {shift(rows_[i].start), shift(rows_[i].end)};
  const auto begin = rows_.begin();
  rows_.erase(begin + static_cast<std::ptrdiff_t>(first), begin + static_cast<std::ptrdiff_t>(resume));
  rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(first), fresh.begin(), fresh.end());
}

}  // namespace zarn::tui::app
