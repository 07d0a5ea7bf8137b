#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/runtime/clock.hpp"
#include "platform/terminal/keys.hpp"

namespace zarn::platform::terminal {

// Turns the bytes read from the terminal into events, one byte at a time, so that how the
// reads happen to split the stream never changes what comes out.
//
// An Esc byte may be a key of its own or the start of a sequence (or of Alt+key); the parser
// holds it, and the caller turns it into an Esc key once nothing more came for a while:
//
//   events = parser.feed(bytes, clock.now_monotonic());
//   ... poll() with a timeout up to parser.pending_deadline() ...
//   events = parser.flush_timeout(clock.now_monotonic());
//
// Focus and mouse reports and sequences nobody asked for are consumed and dropped; the
// terminal's answers about itself (device attributes, its version) come as DeviceReportEvents.
class InputParser {
 public:
  // How long a held Esc or unfinished sequence waits for its next byte.
  static constexpr std::chrono::milliseconds kEscapeTimeout{50};
  // A paste whose end marker never came is handed out after this long without bytes, so that a
  // terminal that lost the marker cannot swallow all further typing; a paste arriving in pieces
  // is never that slow.
  static constexpr std::chrono::milliseconds kPasteTimeout{1000};

  using MonoTime = platform::runtime::MonoTime;

  std::vector<InputEvent> feed(std::string_view bytes, MonoTime now);

  // When held bytes become due: absent while nothing is held.
  std::optional<MonoTime> pending_deadline() const;
  // Hands out what is held once its deadline has passed (a lone Esc becomes the Esc key, an
  // unfinished paste its text so far, an unfinished sequence is dropped); before then it
  // returns nothing.
  std::vector<InputEvent> flush_timeout(MonoTime now);

  // True when no bytes are held.
  bool idle() const { return state_ == State::Ground; }

 private:
  enum class State : std::uint8_t { Ground, Escape, Csi, Ss3, Utf8, Paste, Dcs };

  void byte(unsigned char b);
  void ground(unsigned char b);
  void escape(unsigned char b);
  void csi(unsigned char b);
  void ss3(unsigned char b);
  void utf8(unsigned char b);
  void paste(unsigned char b);
  void dcs(unsigned char b);
  void finish_dcs();
  void start_utf8(unsigned char b, bool alt);
  void finish_csi(unsigned char final_byte);
  void emit_control(unsigned char b, KeyModifiers extra);
  // Built in place: moving a whole variant in trips a false maybe-uninitialized in g++ 12.
  template <class Event>
  void emit(Event event) {
    out_.emplace_back(std::in_place_type<Event>, std::move(event));
  }
  void end_paste();

  State state_ = State::Ground;
  bool alt_ = false;      // the UTF-8 sequence being read came after an Esc
  std::string sequence_;  // parameters of a CSI, or the bytes of a UTF-8 sequence so far
  bool sequence_overflow_ = false;
  bool dcs_escape_ = false;  // the Esc of the string terminator has come
  std::string paste_;
  std::size_t paste_end_matched_ = 0;  // bytes of the end marker seen so far
  MonoTime last_byte_at_{};
  std::vector<InputEvent> out_;
};

}  // namespace zarn::platform::terminal
