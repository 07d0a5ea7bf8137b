#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/clock.hpp"
#include "platform/terminal/keys.hpp"

// Terminals without bracketed paste deliver a paste as a fast stream of keys, its newlines as
// Enter presses. PasteBurst tells such a stream from typing by the gaps between characters,
// collects it and hands it to the editor as one paste, so that a pasted newline never submits
// half a message and the input box is not redrawn for every pasted character.
//
// Per key press, after the approval prompt had its turn:
//   if (ctrl_c || popup_takes(key)) { burst.end_burst(editor); ...; return; }
//   if (burst.route_key(key, now, editor) == BurstRoute::Consumed) return;
//   ... the Enter, Up/Down, Esc and editor rules ...
// Once a loop step, before drawing (nothing is drawn while a burst is pending):
//   burst.flush_if_stale(now, editor);
//   wake no later than burst.settle_deadline(now);
namespace zarn::tui::app {

using platform::runtime::MonoTime;

// A plain character at most this long after the one before is fast.
inline constexpr std::chrono::nanoseconds kBurstFastGap{8'000'000};
// After the latest burst character an Enter inserts a newline instead of submitting.
inline constexpr std::chrono::nanoseconds kBurstNewlineWindow{120'000'000};
// Characters just typed join a starting burst when there are this many, or one is white space.
inline constexpr std::size_t kTakeBackChars = 16;

// The editor as the detector changes it. The key handling backs it with the session's editor and the
// paste insertion; tests with a plain string.
class BurstEditor {
 public:
  virtual ~BurstEditor() = default;
  // The text before the cursor that a starting burst may take back. It may begin after the
  // last element before the cursor, so that a take-back never cuts an element.
  virtual std::string_view text_before_cursor() const = 0;
  // Deletes the `bytes` bytes just before the cursor: characters taken back into a burst.
  virtual void take_back(std::size_t bytes) = 0;
  // Inserts at the cursor as typed text.
  virtual void type(std::string_view text) = 0;
  // Inserts a whole paste at the cursor (line ends normalised, a long one collapsed).
  virtual void paste(std::string text) = 0;
};

// What a key does after the detector saw it.
enum class BurstRoute {
  Consumed,  // the detector took it
  Continue,  // the rest of the key handling (or the editor) takes it as usual
};

class PasteBurst {
 public:
  enum class Decision { TryRetroGrab, BufferChar, HoldFirst, BeginWithHeld };
  struct AsciiDecision {
    Decision decision;
    std::uint16_t count = 0;  // for TryRetroGrab: how many characters to take back
  };

  // `enabled` is the paste_burst_detection setting; off, every key and draw passes through.
  explicit PasteBurst(bool enabled = true) : enabled_(enabled) {}

  bool enabled() const { return enabled_; }
  // A bracketed paste: a pending burst goes into the editor first. Detection stays on, since a
  // terminal that marks its own pastes still gets keys at paste speed from other programs (a
  // multiplexer's paste, dictation, typing tools). True only the first time (the caller logs
  // it); the caller then inserts the bracketed paste itself.
  bool on_bracketed_paste(BurstEditor& editor);

  // A burst is in progress, collected text waits, or a first character is held back.
  bool pending() const { return active_ || !buffer_.empty() || held_char_.has_value(); }
  // Whether an Enter now would insert a newline instead of submitting.
  bool in_newline_window(MonoTime now) const { return window_until_ && now <= *window_until_; }
  // While a burst is pending: when flush_if_stale will settle it, the first instant more than
  // kBurstFastGap after its last character. For the main loop's poll timeout.
  std::optional<MonoTime> settle_deadline(MonoTime now) const;

  // The paste-burst step of the key dispatch, for every key the popup did not take: a stale
  // burst is settled first; plain characters and Enter may be consumed; any other key ends a
  // pending burst and its timing.
  BurstRoute route_key(const platform::terminal::KeyEvent& key, MonoTime now, BurstEditor& editor);
  // A burst quiet for more than kBurstFastGap is pasted, a held first character is typed. True
  // when the editor changed. route_key and the loop's tick run it.
  bool flush_if_stale(MonoTime now, BurstEditor& editor);
  // Before Ctrl+C and the keys an open popup takes: flush_paste_burst, then reset_timing.
  void end_burst(BurstEditor& editor);

  // The steps route_key is made of.
  AsciiDecision on_ascii_char(char32_t ch, MonoTime now);
  bool try_retro_grab(MonoTime now, BurstEditor& editor, std::size_t count);
  void append_char(char32_t ch, MonoTime now);
  BurstRoute handle_char_input(char32_t ch, MonoTime now, BurstEditor& editor);
  BurstRoute on_enter(bool shift_or_control, MonoTime now, BurstEditor& editor);
  // Ends a pending burst and pastes its text, the held character included; else nothing.
  void flush_paste_burst(BurstEditor& editor);
  void reset_timing();

 private:
  // Every paste into the editor clears the detector; the newline window stays open.
  void clear_for_paste();
  void count_char(MonoTime now);
  void open_window(MonoTime now) { window_until_ = now + kBurstNewlineWindow; }
  bool stale(MonoTime now) const;
  void paste(std::string text, BurstEditor& editor);

  bool enabled_;
  bool bracketed_seen_ = false;
  std::string buffer_;
  std::optional<char32_t> held_char_;
  MonoTime held_at_{};
  std::optional<MonoTime> last_char_at_;
  std::optional<MonoTime> window_until_;
  std::uint16_t fast_count_ = 0;
  bool active_ = false;
};

}  // namespace zarn::tui::app
