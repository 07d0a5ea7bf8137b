/*
 * Tells pasted text from typed text by the time between characters. Each key enters through
 * route_key, which settles a burst gone quiet, then holds the character, adds it to buffer_ or
 * leaves it to the caller. Held and buffered text reaches the editor through flush_if_stale or
 * flush_paste_burst, so one of them has to run after the keys stop. Pasting clears the character
 * timing but leaves the newline window open, so an Enter that comes late still breaks the line.
 */
#include "tui/app/widgets/paste_burst.hpp"

#include <limits>
#include <utility>

#include "platform/text/code_points.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/whitespace.hpp"

namespace zarn::tui::app {
namespace {

using platform::terminal::Key;
using platform::terminal::Modifier;

// A clock that went backwards makes the gap negative, and so fast.
bool within_fast_gap(MonoTime earlier, MonoTime now) { return now - earlier <= kBurstFastGap; }

bool has_whitespace(std::string_view text) {
  for (const auto& cp : platform::text::code_points(text)) {
    if (platform::text::is_whitespace(cp.value)) return true;
  }
  return false;
}

}  // namespace

bool PasteBurst::on_bracketed_paste(BurstEditor& editor) {
  if (enabled_) {
    flush_paste_burst(editor);
    reset_timing();
  }
  return !std::exchange(bracketed_seen_, true);
}

std::optional<MonoTime> PasteBurst::settle_deadline(MonoTime now) const {
  if (!pending()) return std::nullopt;
  // A gap of exactly kBurstFastGap still counts as fast, hence the extra nanosecond: a character
  // at 10 ms settles at 18 ms and 1 ns. Without a last character, or with one later than now, the
  // wait runs from now.
  if (last_char_at_ && *last_char_at_ <= now) return *last_char_at_ + kBurstFastGap + std::chrono::nanoseconds(1);
  return now + kBurstFastGap;
}

BurstRoute PasteBurst::route_key(const platform::terminal::KeyEvent& key, MonoTime now, BurstEditor& editor) {
  if (!enabled_) return BurstRoute::Continue;
  // Has to come before the new character: on_ascii_char would overwrite a held character that is
  // no longer fresh, and it would be lost.
  flush_if_stale(now, editor);
  const bool control = key.modifiers.has(Modifier::Ctrl);
  if (key.key == Key::Enter) return on_enter(control || key.modifiers.has(Modifier::Shift), now, editor);
  if (key.key != Key::Character || control || key.modifiers.has(Modifier::Alt)) {
    end_burst(editor);
    return BurstRoute::Continue;
  }
  if (key.character >= 0x80) return handle_char_input(key.character, now, editor);
  const AsciiDecision decided = on_ascii_char(key.character, now);
  switch (decided.decision) {
    case Decision::HoldFirst:
      return BurstRoute::Consumed;
    case Decision::TryRetroGrab:
      if (!try_retro_grab(now, editor, decided.count)) {
        flush_paste_burst(editor);
        // The caller types the refused character. fast_count_ is kept, so the next fast one asks
        // again for one character more.
        return BurstRoute::Continue;
      }
      [[fallthrough]];
    case Decision::BufferChar:
    case Decision::BeginWithHeld:
      append_char(key.character, now);
      return BurstRoute::Consumed;
  }
  return BurstRoute::Continue;
}

bool PasteBurst::flush_if_stale(MonoTime now, BurstEditor& editor) {
  if (!enabled_ || !stale(now)) return false;
  if (active_ || !buffer_.empty()) {
    active_ = false;
    paste(std::exchange(buffer_, {}), editor);
    return true;
  }
  // A held character with nothing after it is typed, not pasted. flush_paste_burst pastes it
  // instead.
  if (!held_char_) return false;
  std::string typed;
  platform::text::append_utf8(typed, *std::exchange(held_char_, std::nullopt));
  editor.type(typed);
  return true;
}

void PasteBurst::end_burst(BurstEditor& editor) {
  // The flush comes first because reset_timing drops the held character without typing it.
  flush_paste_burst(editor);
  reset_timing();
}

// Decides only; the caller appends ch. With "abc" 1 ms apart, "a" is held, "b" moves "a" into
// buffer_ and starts the burst, and "c" is buffered.
PasteBurst::AsciiDecision PasteBurst::on_ascii_char(char32_t ch, MonoTime now) {
  count_char(now);
  if (active_) {
    open_window(now);
    return {Decision::BufferChar};
  }
  if (held_char_ && within_fast_gap(held_at_, now)) {
    active_ = true;
    platform::text::append_utf8(buffer_, *std::exchange(held_char_, std::nullopt));
    open_window(now);
    return {Decision::BeginWithHeld};
  }
  // Reached when the earlier fast characters went to the editor, as non-ASCII ones do. The count
  // leaves out ch, which is not in the editor yet.
  if (fast_count_ >= 3) return {Decision::TryRetroGrab, static_cast<std::uint16_t>(fast_count_ - 1)};
  held_char_ = ch;
  held_at_ = now;
  return {Decision::HoldFirst};
}

bool PasteBurst::try_retro_grab(MonoTime now, BurstEditor& editor, std::size_t count) {
  const std::string_view before = editor.text_before_cursor();
  std::size_t start = before.size();
  std::size_t chars = 0;
  // Steps back by whole characters, not bytes. For "xéé " and a count of 3, start goes from 6 to
  // 5, 3 and 1, so five bytes are taken back and "x" stays.
  for (; chars < count && start > 0; ++chars) start = platform::text::floor_char_boundary(before, start - 1);
  const std::string_view candidate = before.substr(start);
  if (chars < kTakeBackChars && !has_whitespace(candidate)) return false;
  buffer_.append(candidate);  // before take_back, which may end the view's text
  editor.take_back(candidate.size());
  active_ = true;
  open_window(now);
  return true;
}

void PasteBurst::append_char(char32_t ch, MonoTime now) {
  platform::text::append_utf8(buffer_, ch);
  open_window(now);
}

BurstRoute PasteBurst::handle_char_input(char32_t ch, MonoTime now, BurstEditor& editor) {
  if (active_ || !buffer_.empty()) {
    count_char(now);
    append_char(ch, now);
    return BurstRoute::Consumed;
  }
  // Puts a held ASCII character in ahead of this one. It has to precede count_char, since pasting
  // clears the count and the last character's time.
  flush_paste_burst(editor);
  count_char(now);
  if (fast_count_ < 3) return BurstRoute::Continue;
  // Unlike an ASCII character, this one is never held: a refused take-back still starts a burst.
  if (!try_retro_grab(now, editor, fast_count_ - 1u)) {
    active_ = true;
    open_window(now);
  }
  append_char(ch, now);
  return BurstRoute::Consumed;
}

BurstRoute PasteBurst::on_enter(bool shift_or_control, MonoTime now, BurstEditor& editor) {
  if (pending()) {
    // The held character came before the Enter, so it goes into the buffer ahead of the newline.
    if (held_char_) platform::text::append_utf8(buffer_, *std::exchange(held_char_, std::nullopt));
    active_ = true;
    buffer_ += '\n';
    open_window(now);
    return BurstRoute::Consumed;
  }
  if (shift_or_control || !in_newline_window(now)) return BurstRoute::Continue;
  editor.type("\n");
  // Each Enter taken here extends the window, so a run of line breaks after a paste stays
  // together.
  open_window(now);
  return BurstRoute::Consumed;
}

void PasteBurst::flush_paste_burst(BurstEditor& editor) {
  if (!pending()) return;
  active_ = false;
  std::string text = std::exchange(buffer_, {});
  if (held_char_) platform::text::append_utf8(text, *std::exchange(held_char_, std::nullopt));
  paste(std::move(text), editor);
}

void PasteBurst::reset_timing() {
  fast_count_ = 0;
  last_char_at_.reset();
  window_until_.reset();
  active_ = false;
  held_char_.reset();
}

void PasteBurst::clear_for_paste() {
  buffer_.clear();
  held_char_.reset();
  last_char_at_.reset();
  fast_count_ = 0;
  active_ = false;
}

void PasteBurst::count_char(MonoTime now) {
  const bool fast = last_char_at_ && within_fast_gap(*last_char_at_, now);
  if (!fast) {
    fast_count_ = 1;
  } else if (fast_count_ < std::numeric_limits<std::uint16_t>::max()) {
    // The count stops at its maximum, because wrapping to 0 would make a long run look like a new
    // one.
    ++fast_count_;
  }
  last_char_at_ = now;
}

bool PasteBurst::stale(MonoTime now) const { return last_char_at_ && !within_fast_gap(*last_char_at_, now); }

void PasteBurst::paste(std::string text, BurstEditor& editor) {
  // Callers move the text out of buffer_ beforehand, as this empties it.
  clear_for_paste();
  editor.paste(std::move(text));
}

}  // namespace zarn::tui::app
