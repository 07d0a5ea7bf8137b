/*
 * Draws the status line, pending messages, input box and completion popup into a frame buffer.
 * Every function works from the facts passed in and keeps nothing between calls, so blinking, the
 * moving highlight and scrolling are all recomputed from elapsed time, cursor or selection. Most
 * rows are built as a StyledLine and handed to draw_line, which limits them to the row's width;
 * the input box writes strings directly because it lays coloured text over plain text. Lengths are
 * counted in characters for labels and padding, but in display columns for the input text and its
 * cursor.
 */
#include "tui/render/viewport.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/router.hpp"
#include "platform/text/code_points.hpp"
#include "platform/text/display_width.hpp"
#include "tui/render/transcript_rows.hpp"

namespace zarn::tui::render {
namespace {

constexpr std::chrono::milliseconds kBlinkPhase{600};
constexpr float kSweepSeconds = 2.0F;
// The margin is wider than the radius, so the band starts and ends outside the label. At phase 0
// the first character is 10 away from the centre, at the end the last is about 11 away, and the
// jump back to the start is not seen.
constexpr float kBandMargin = 10.0F;
constexpr float kBandRadius = 5.0F;
constexpr std::size_t kMaxTitleDashes = 20;
constexpr std::size_t kPopupNameWidth = 12;
constexpr std::uint16_t kMarkerColumns = 2;

TextStyle dim_gray() { return fg(TermColor::DarkGray); }

// Each character of `text` on its own, in order.
std::vector<std::string> characters(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so they stay with the byte before
    // them. Splitting inside one would put broken text into a span. A combining mark still becomes
    // a piece of its own.
    std::size_t next = i + 1;
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    out.emplace_back(text.substr(i, next - i));
    i = next;
  }
  return out;
}

std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// The band's intensity is (cos(pi * distance / radius) + 1) / 2: bold from 0.6 up, dim below 0.2.
// Compared as distances, which spares every frame a cosine and the program the maths library.
// The fractions are acos(0.2) / pi and acos(-0.6) / pi (not every compiler folds acos).
constexpr float kBoldDistance = kBandRadius * 0.43590578315102513F;
// With a radius of 5 the limits are about 2.18 and 3.52 characters from the centre; between them a
// character has no modifier.
constexpr float kDimDistance = kBandRadius * 0.7048327646991335F;

// One sweep takes two seconds and crosses the label plus a margin on both sides. For 13 characters
// at 1s the phase is 0.5 and the centre 33 * 0.5 = 16.5; character 5 sits at 15, distance 1.5, and
// is bold, while character 0 at distance 6.5 is dim.
Modifiers band_modifier(std::size_t index, std::size_t label_length, float seconds) {
  const float turns = std::max(seconds, 0.0F) / kSweepSeconds;
  // Dropping the whole turns leaves the fraction in [0, 1). Truncation equals rounding down here
  // because negative seconds were raised to zero above.
  const float phase = turns - static_cast<float>(static_cast<std::int64_t>(turns));
  const float centre = (static_cast<float>(label_length) + 2 * kBandMargin) * phase;
  const float distance = std::fabs(static_cast<float>(index) + kBandMargin - centre);
  if (distance <= kBoldDistance) return Modifiers::BOLD;
  if (distance > kDimDistance) return Modifiers::DIM;
  return Modifiers{};
}

void draw_line(Buffer& buffer, const StyledLine& line, Rect row) {
  if (row.height == 0 || row.width == 0) return;
  buffer.set_line(row.x, row.y, line, row.width);
}

}  // namespace

std::string elapsed_text(std::chrono::nanoseconds elapsed) {
  // The cast cuts fractions off, so 59.9s still reads "59s". A negative time counts as zero.
  const auto s = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
  if (s < 60) return fmt::format("{}s", s);
  if (s < 3600) return fmt::format("{}m {:02}s", s / 60, s % 60);
  return fmt::format("{}h {:02}m", s / 3600, (s % 3600) / 60);
}

StyledLine status_line(const StatusFacts& facts) {
  const auto elapsed = std::max(facts.elapsed, std::chrono::nanoseconds::zero());
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto below = elapsed - whole;
  const TermColor color = facts.color_name ? parse_agent_color(*facts.color_name) : TermColor::White;
  const std::string name = facts.display_name.value_or("Agent");
  std::string label = facts.retry_status ? name + " " + *facts.retry_status : name + " Working";
  // A wait replaces the whole label, retry text included, but the colour still comes from
  // color_name.
  if (facts.waiting_for) label = *facts.waiting_for;

  // Dividing two durations gives a plain count of elapsed phases: 700ms / 600ms is 1, odd, so the
  // hollow dot shows; 1300ms gives 2 and the filled one returns.
  const auto blink = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed) / kBlinkPhase;
  StyledLine line;
  line.push("  ");
  if (blink % 2 == 0) {
    line.push(std::string(glyph::kTarget), fg(color));
  } else {
    line.push("◦", dim_gray());
  }
  line.push(" ");
  const float seconds = static_cast<float>(whole.count()) + static_cast<float>(below.count()) / 1e9F;
  const auto letters = characters(label);
  // Each character needs a span of its own, as its modifier depends on its distance from the band.
  // Three spans precede them: indent, dot and space.
  for (std::size_t i = 0; i < letters.size(); ++i) {
    line.push(letters[i], fg(color).add(band_modifier(i, letters.size(), seconds)));
  }
  line.push(fmt::format("  ({} · ", elapsed_text(elapsed)), dim_gray());
  line.push(facts.waiting_for ? "Esc" : "ESC", dim_gray().add(Modifiers::BOLD));
  line.push(facts.waiting_for ? " to stop)" : " to interrupt)", dim_gray());
  return line;
}

void draw_status_line(Buffer& buffer, const StatusFacts& facts, Rect area) { draw_line(buffer, status_line(facts), area); }

void draw_pending_queue(Buffer& buffer, const PendingFacts& facts, Rect area) {
  if (area.height == 0) return;
  const std::string title = fmt::format(" Pending ({}) ", facts.messages.size());
  const std::size_t title_length = platform::text::char_count(title);
  // The check before subtracting keeps the unsigned value from wrapping when the title is wider
  // than the area. At width 40 the 13 characters of " Pending (1) " leave 27, split into 13 dashes
  // on the left and 14 on the right.
  const std::size_t free = area.width > title_length ? area.width - title_length : 0;
  const std::size_t left = std::min(free / 2, kMaxTitleDashes);
  const std::size_t right = std::min(free - free / 2, kMaxTitleDashes);
  StyledLine heading;
  heading.push(repeat("┄", left) + title + repeat("┄", right), dim_gray());
  draw_line(buffer, heading, Rect{area.x, area.y, area.width, 1});

  std::vector<std::string> configured;
  for (const auto& agent : facts.agent_configs) configured.push_back(agent.name);
  const auto color_of = [&](std::string_view name) {
    for (const auto& agent : facts.agent_configs) {
      if (agent.name == name) return parse_agent_color(agent.color);
    }
    return TermColor::White;
  };

  // The heading takes the first row, hence i + 1 against the height. Messages beyond it are not
  // drawn, though the title counts them all.
  for (std::size_t i = 0; i < facts.messages.size() && i + 1 < area.height; ++i) {
    const std::string& message = facts.messages[i];
    StyledLine line;
    line.push("⏳ ", dim_gray());
    if (auto parsed = core::parse_addressing(message, configured)) {
      if (parsed->whisper) line.push(std::string(glyph::kWhisper), TextStyle{}.add(Modifiers::BOLD));
      const auto targets = core::resolve_targets(*parsed, facts.reply_order, facts.available, std::nullopt);
      for (const auto& target : targets) line.push(std::string(glyph::kTarget), fg(color_of(target)).add(Modifiers::BOLD));
      if (!targets.empty()) line.push(" ");
    }
    std::string_view first = std::string_view(message).substr(0, message.find('\n'));
    if (first.ends_with('\r')) first.remove_suffix(1);
    std::size_t used = 0;
    // The hourglass, lock and target dots already on the line reduce what is left for the text, so
    // this count must follow the pushes above.
    for (const auto& span : line.spans) used += platform::text::char_count(span.content);
    const std::size_t avail = area.width > used ? area.width - used : 0;
    const auto letters = characters(first);
    const bool one_line = message.find('\n') == std::string::npos;
    std::string shown;
    // Text that fits is shown whole only if the message has a single line; otherwise the ellipsis
    // marks the hidden rest even when the first line is short. At width 14 with one target, 4
    // characters are used and 10 remain, so 8 are kept: "@alice a…".
    if (one_line && letters.size() <= (avail > 0 ? avail - 1 : 0)) {
      shown = std::string(first);
    } else {
      const std::size_t keep = avail > 2 ? avail - 2 : 0;
      for (std::size_t k = 0; k < std::min(keep, letters.size()); ++k) shown += letters[k];
      shown += "…";
    }
    line.push(std::move(shown), fg(TermColor::Gray));
    draw_line(buffer, line, Rect{area.x, static_cast<std::uint16_t>(area.y + i + 1), area.width, 1});
  }
}

// The result is at least 1, even for zero columns, so wrapping has a column to work with.
std::size_t input_text_width(std::size_t columns) { return columns > kMarkerColumns + 1 ? columns - kMarkerColumns : 1; }

std::optional<Position> draw_input_box(Buffer& buffer, const InputFacts& facts, Rect area) {
  if (area.height == 0 || area.width == 0) return std::nullopt;
  buffer.set_string(area.x, area.y, "› ", fg(TermColor::Green).add(Modifiers::BOLD), kMarkerColumns);
  // In an area one column wide the text starts at the right edge, which makes the width below zero
  // rather than negative.
  const std::uint16_t text_x = static_cast<std::uint16_t>(area.x + std::min<std::uint16_t>(kMarkerColumns, area.width));
  const std::size_t text_width = area.right() > text_x ? area.right() - text_x : 0;
  if (facts.rows.empty()) return Position{text_x, area.y};

  // Takes the last row that starts at or before the cursor, which relies on rows being in text
  // order. A cursor exactly where a row begins belongs to that row, not to the end of the one
  // above.
  std::size_t cursor_row = 0;
  for (std::size_t r = 0; r < facts.rows.size(); ++r) {
    if (facts.rows[r].start <= facts.cursor) cursor_row = r;
  }
  const std::size_t height = area.height;
  std::size_t first = 0;
  // Scrolls just far enough to make the cursor's row the last visible one: row 9 in a height of 3
  // gives 9 + 1 - 3 = 7.
  if (facts.rows.size() > height && cursor_row + 1 > height) first = cursor_row + 1 - height;

  const auto row_text = [&](const InputRow& row) {
    const std::size_t start = std::min(row.start, facts.text.size());
    // A row's end lies one past the drawn bytes, so one is taken off, with a guard for zero. Both
    // ends are held within the text.
    const std::size_t end = std::min(row.end > 0 ? row.end - 1 : 0, facts.text.size());
    return facts.text.substr(start, end > start ? end - start : 0);
  };
  for (std::size_t r = first; r < facts.rows.size() && r - first < height; ++r) {
    const std::uint16_t y = static_cast<std::uint16_t>(area.y + (r - first));
    const std::string_view text = row_text(facts.rows[r]);
    buffer.set_string(text_x, y, text, TextStyle{}, text_width);
    const std::size_t row_start = facts.rows[r].start;
    // Elements are painted over the plain text already written. Each is cut to the bytes of this
    // row, so one that wraps is coloured in part on every row it touches, and one lying elsewhere
    // is skipped.
    for (const TextElement& element : facts.elements) {
      const std::size_t from = std::max(element.start, row_start);
      const std::size_t to = std::min(element.end, row_start + text.size());
      if (from >= to) continue;
      // Element offsets are bytes, but the buffer needs columns: the 7 bytes of "日本 " are 5
      // columns wide.
      const std::size_t before = platform::text::display_width(text.substr(0, from - row_start));
      if (before >= text_width) continue;
      buffer.set_string(static_cast<std::uint16_t>(text_x + before), y, text.substr(from - row_start, to - from),
                        fg(TermColor::Cyan), text_width - before);
    }
  }
  if (cursor_row < first || cursor_row - first >= height) return std::nullopt;
  const InputRow& row = facts.rows[cursor_row];
  const std::size_t upto = std::min(facts.cursor, facts.text.size());
  const std::size_t column =
      platform::text::display_width(facts.text.substr(row.start, upto > row.start ? upto - row.start : 0));
  return Position{static_cast<std::uint16_t>(std::min<std::size_t>(text_x + column, 0xFFFF)),
                  static_cast<std::uint16_t>(area.y + (cursor_row - first))};
}

void draw_completion_popup(Buffer& buffer, std::span<const PopupItem> items, std::size_t selected, Rect area) {
  // A short area keeps the selected row: the list scrolls to it.
  const std::size_t rows = std::min({items.size(), kPopupRows, std::size_t{area.height}});
  // The selected row becomes the last one once it would fall below the list: with 12 items, 8 rows
  // and item 10 selected, drawing starts at item 3. With no rows the loop draws nothing.
  const std::size_t first = selected >= rows ? selected - rows + 1 : 0;
  for (std::size_t j = first; j < items.size() && j - first < rows && j - first < area.height; ++j) {
    const bool chosen = j == selected;
    const TextStyle name_style = chosen ? fg(TermColor::Cyan).add(Modifiers::BOLD) : fg(TermColor::White);
    StyledLine line;
    line.push(chosen ? "▸ " : "  ", name_style);
    std::string name = items[j].name;
    const std::size_t length = platform::text::char_count(name);
    // Padding puts the descriptions in one column, 14 from the left with the two of the marker. A
    // name of 12 characters or more is not cut and pushes its description right.
    if (length < kPopupNameWidth) name.append(kPopupNameWidth - length, ' ');
    line.push(std::move(name), name_style);
    line.push(items[j].description, chosen ? fg(TermColor::Cyan) : dim_gray());
    draw_line(buffer, line, Rect{area.x, static_cast<std::uint16_t>(area.y + (j - first)), area.width, 1});
  }
}

}  // namespace zarn::tui::render
