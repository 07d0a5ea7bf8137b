/*
 * Changes the text and keeps the cursor, the elements, the wrapped layout and the revision in step
 * with it. Insertions and replacements alter the text, move the cursor and then report the place
 * and the byte counts to after_edit, which shifts the elements and informs the layout cache. Kills
 * widen their range over elements before they cut, and a yank inserts the buffer and registers the
 * saved elements again. set_text bypasses that path and resets the state itself.
 */
#include "tui/app/widgets/text_area.hpp"

#include <algorithm>
#include <limits>

#include "platform/text/code_points.hpp"
#include "platform/text/utf8.hpp"

namespace zarn::tui::app {

namespace text = platform::text;

void TextArea::insert_text(std::size_t position, std::string_view inserted) {
  if (inserted.empty()) return;
  const std::size_t at = normalize_position(position);
  text_.insert(at, inserted);
  // An insertion exactly at the cursor pushes it along, which is what leaves the cursor behind
  // typed text.
  if (at <= cursor_) cursor_ += inserted.size();
  after_edit(at, 0, inserted.size());
}

void TextArea::insert_char(char32_t c) {
  std::string encoded;
  text::append_utf8(encoded, c);
  insert_text(encoded);
}

void TextArea::replace_range(std::size_t start, std::size_t end, std::string_view replacement) {
  // Decided before rounding: an empty range at 1 inside a two-byte character would otherwise
  // become 0 to 2 and replace that character.
  const bool empty_range = end <= start;
  start = text::floor_char_boundary(text_, start);
  end = empty_range ? start : text::ceil_char_boundary(text_, end);
  if (start == end && replacement.empty()) return;
  text_.replace(start, end - start, replacement);
  // With 2 to 4 replaced by three bytes, a cursor at 5 goes to 5 - 4 + 2 + 3 = 6, one from 2 to 4
  // goes to 5, and one below 2 stays.
  if (cursor_ > end) {
    cursor_ = cursor_ - end + start + replacement.size();
  } else if (cursor_ >= start) {
    cursor_ = start + replacement.size();
  }
  after_edit(start, end - start, replacement.size());
  // Comes after after_edit, so that the cursor is checked against the elements' new offsets.
  cursor_ = normalize_position(cursor_);
}

void TextArea::kill_range(std::size_t start, std::size_t end) {
  start = std::min(start, text_.size());
  end = std::clamp(end, start, text_.size());
  const auto [from, to] = widen_over_elements(start, end);
  if (from == to) return;
  // Copied before replace_range erases it. A kill that takes nothing has returned above and leaves
  // the previous kill in place.
  kill_buffer_ = text_.substr(from, to - from);
  // Widened, the range holds each element it touches whole; a yank puts them back as units.
  kill_elements_.clear();
  for (const TextElement& e : elements_) {
    if (from <= e.start && e.end <= to) kill_elements_.push_back({e.id, e.start - from, e.end - from});
  }
  replace_range(from, to, "");
}

void TextArea::yank() {
  if (kill_buffer_.empty()) return;
  const std::size_t at = normalize_position(cursor_);
  insert_text(at, kill_buffer_);
  // insert_text has already shifted the elements behind the insertion, so the saved ones go in at
  // their final offsets. They keep their ids, and yanking twice gives two elements with one id.
  for (const TextElement& e : kill_elements_) insert_sorted({e.id, at + e.start, at + e.end});
}

std::optional<std::uint64_t> TextArea::add_element(std::size_t start, std::size_t end) {
  // The nearest character boundary, the previous one on a tie; elements do not count here.
  const auto nearest = [this](std::size_t p) {
    p = std::min(p, text_.size());
    const std::size_t before = text::floor_char_boundary(text_, p);
    const std::size_t after = text::ceil_char_boundary(text_, p);
    return after - p < p - before ? after : before;
  };
  start = nearest(start);
  end = nearest(end);
  if (start >= end) return std::nullopt;
  for (const TextElement& e : elements_) {
    if (e.start < end && start < e.end) return std::nullopt;  // the same range overlaps too
  }
  const std::uint64_t id = next_element_id_;
  if (next_element_id_ < std::numeric_limits<std::uint64_t>::max()) ++next_element_id_;
  insert_sorted({id, start, end});
  return id;
}

void TextArea::insert_sorted(const TextElement& element) {
  elements_.insert(std::upper_bound(elements_.begin(), elements_.end(), element,
                                    [](const TextElement& a, const TextElement& b) { return a.start < b.start; }),
                   element);
}

std::optional<std::uint64_t> TextArea::insert_element(std::string_view inserted) {
  const std::size_t at = normalize_position(cursor_);
  // insert_text carries the cursor along when it stands at the insertion point, so it ends behind
  // the new element.
  cursor_ = at;
  insert_text(at, inserted);
  return add_element(at, at + inserted.size());
}

void TextArea::set_text(std::string replacement) {
  text_ = std::move(replacement);
  // The id counter is not reset with the rest, so elements added later continue the numbering.
  elements_.clear();
  kill_buffer_.clear();
  kill_elements_.clear();
  cursor_ = text_.size();
  preferred_column_.reset();
  layout_.clear();
  ++revision_;
}

std::size_t TextArea::normalize_position(std::size_t position) const {
  std::size_t p = std::min(position, text_.size());
  if (!text::is_char_boundary(text_, p)) {
    const std::size_t before = text::floor_char_boundary(text_, p);
    const std::size_t after = text::ceil_char_boundary(text_, p);
    p = after - p < p - before ? after : before;
  }
  // For an element from 2 to 30, position 16 is 14 away from both edges and goes to 2, while 17
  // goes to 30.
  if (const TextElement* e = element_strictly_containing(p)) return p - e->start <= e->end - p ? e->start : e->end;
  return p;
}

std::pair<std::size_t, std::size_t> TextArea::widen_over_elements(std::size_t start, std::size_t end) const {
  bool grew = true;
  while (grew) {
    grew = false;
    for (const TextElement& e : elements_) {
      const bool intersects = e.start < end && start < e.end;
      if (intersects && (e.start < start || e.end > end)) {
        start = std::min(start, e.start);
        end = std::max(end, e.end);
        grew = true;
      }
    }
  }
  return {start, end};
}

LineAndColumn TextArea::cursor_line_and_column() const {
  const std::string_view before = std::string_view(text_).substr(0, cursor_);
  // The column counts characters: after "xé" and one wide character it is 3, although they take
  // four display columns.
  const std::size_t start = line_start_before(cursor_);
  return {static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')),
          text::char_count(before.substr(start))};
}

std::span<const InputRow> TextArea::layout_wrapped_lines(std::uint16_t width) const {
  return layout_.rows(text_, width);
}

const TextElement* TextArea::element_strictly_containing(std::size_t position) const {
  for (const TextElement& e : elements_) {
    if (e.start < position && position < e.end) return &e;
  }
  return nullptr;
}

void TextArea::shift_elements(std::size_t at, std::size_t removed, std::size_t inserted) {
  const std::size_t removed_end = at + removed;
  // An element the edit cut into (which callers avoid by widening first) is no unit any more.
  const auto cut = [&](const TextElement& e) {
    // A pure insertion cuts an element only strictly inside it, not at its edges. A removal drops
    // each element it overlaps, those it covers whole included.
    return removed == 0 ? e.start < at && at < e.end : e.start < removed_end && at < e.end;
  };
  std::erase_if(elements_, cut);
  for (TextElement& e : elements_) {
    // An insertion right at an element's start counts as before it: one byte at 2 turns 2 to 30
    // into 3 to 31.
    if (e.start >= removed_end) {
      e.start = e.start - removed + inserted;
      e.end = e.end - removed + inserted;
    }
  }
}

void TextArea::after_edit(std::size_t at, std::size_t removed, std::size_t inserted) {
  shift_elements(at, removed, inserted);
  layout_.note_edit(at, removed, inserted);
  preferred_column_.reset();
  ++revision_;
}

void TextArea::delete_widened(std::size_t start, std::size_t end) {
  const auto [from, to] = widen_over_elements(start, end);
  replace_range(from, to, "");
}

std::size_t TextArea::line_start_before(std::size_t position) const {
  if (position == 0) return 0;
  // The search starts one byte back, since a newline at `position` itself ends this line and does
  // not start it.
  const std::size_t newline = text_.rfind('\n', position - 1);
  return newline == std::string::npos ? 0 : newline + 1;
}

std::size_t TextArea::line_end_from(std::size_t position) const {
  const std::size_t newline = text_.find('\n', position);
  return newline == std::string::npos ? text_.size() : newline;
}

}  // namespace zarn::tui::app
