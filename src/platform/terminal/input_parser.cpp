#include "platform/terminal/input_parser.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/text/utf8.hpp"

namespace zarn::platform::terminal {
namespace {

namespace text = platform::text;

constexpr unsigned char kEsc = 0x1B;
constexpr std::string_view kPasteEnd = "\x1b[201~";
// Longer parameter lists are nothing a terminal sends to us; the sequence is then dropped whole.
constexpr std::size_t kMaxSequence = 64;
constexpr char32_t kReplacement = 0xFFFD;
// The first parameter of xterm's "CSI 27 ; modifiers ; code ~".
constexpr std::uint32_t kModifiedOtherKey = 27;

// One parameter of a CSI sequence: its colon-separated pieces, absent where left empty.
using Field = std::vector<std::optional<std::uint32_t>>;

std::vector<Field> parse_fields(std::string_view params) {
  std::vector<Field> fields(1, Field(1));
  for (const char c : params) {
    if (c == ';') {
      fields.emplace_back(1);
    } else if (c == ':') {
      fields.back().emplace_back();
    } else if (c >= '0' && c <= '9') {
      auto& v = fields.back().back();
      const std::uint32_t digit = static_cast<std::uint32_t>(c - '0');
      v = std::min<std::uint32_t>(v.value_or(0) * 10 + digit, 1'000'000'000);
    }
  }
  return fields;
}

std::uint32_t field_value(const std::vector<Field>& fields, std::size_t i, std::size_t piece,
                          std::uint32_t fallback) {
  if (i >= fields.size() || piece >= fields[i].size()) return fallback;
  return fields[i][piece].value_or(fallback);
}

// The terminal's encoding is 1 + a bit set; lock keys (Caps, Num) and Hyper/Meta are dropped so
// that Ctrl+C stays Ctrl+C with Caps Lock on.
KeyModifiers decode_modifiers(std::uint32_t encoded) {
  const std::uint32_t bits = encoded >= 1 ? encoded - 1 : 0;
  KeyModifiers m;
  if (bits & 1) m = m.with(Modifier::Shift);
  if (bits & 2) m = m.with(Modifier::Alt);
  if (bits & 4) m = m.with(Modifier::Ctrl);
  if (bits & 8) m = m.with(Modifier::Super);
  return m;
}

KeyKind decode_kind(std::uint32_t encoded) {
  switch (encoded) {
    case 2: return KeyKind::Repeat;
    case 3: return KeyKind::Release;
    default: return KeyKind::Press;
  }
}

std::optional<Key> tilde_key(std::uint32_t n) {
  switch (n) {
    case 1:
    case 7: return Key::Home;
    case 2: return Key::Insert;
    case 3: return Key::Delete;
    case 4:
    case 8: return Key::End;
    case 5: return Key::PageUp;
    case 6: return Key::PageDown;
    case 11: return Key::F1;
    case 12: return Key::F2;
    case 13: return Key::F3;
    case 14: return Key::F4;
    case 15: return Key::F5;
    case 17: return Key::F6;
    case 18: return Key::F7;
    case 19: return Key::F8;
    case 20: return Key::F9;
    case 21: return Key::F10;
    case 23: return Key::F11;
    case 24: return Key::F12;
    default: return std::nullopt;
  }
}

// Final bytes shared by CSI and SS3 forms.
std::optional<Key> letter_key(unsigned char final_byte) {
  switch (final_byte) {
    case 'A': return Key::Up;
    case 'B': return Key::Down;
    case 'C': return Key::Right;
    case 'D': return Key::Left;
    case 'H': return Key::Home;
    case 'F': return Key::End;
    case 'P': return Key::F1;
    case 'Q': return Key::F2;
    case 'R': return Key::F3;
    case 'S': return Key::F4;
    default: return std::nullopt;
  }
}

// A key number of the kitty keyboard protocol: a code point, or one of its private-use numbers
// for keypad keys. Modifier keys alone, media keys and F13 and up are not keys the app uses.
std::optional<KeyEvent> kitty_key(std::uint32_t code) {
  switch (code) {
    case 13:
    case 57414: return key_event(Key::Enter);
    case 9: return key_event(Key::Tab);
    case 8:
    case 127: return key_event(Key::Backspace);
    case 27: return key_event(Key::Esc);
    case 57409: return char_event('.');
    case 57410: return char_event('/');
    case 57411: return char_event('*');
    case 57412: return char_event('-');
    case 57413: return char_event('+');
    case 57415: return char_event('=');
    case 57416: return char_event(',');
    case 57417: return key_event(Key::Left);
    case 57418: return key_event(Key::Right);
    case 57419: return key_event(Key::Up);
    case 57420: return key_event(Key::Down);
    case 57421: return key_event(Key::PageUp);
    case 57422: return key_event(Key::PageDown);
    case 57423: return key_event(Key::Home);
    case 57424: return key_event(Key::End);
    case 57425: return key_event(Key::Insert);
    case 57426: return key_event(Key::Delete);
    default: break;
  }
  if (code >= 57399 && code <= 57408) return char_event(U'0' + (code - 57399));
  const bool private_use = code >= 0xE000 && code <= 0xF8FF;
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  if (code < 0x20 || code == 0x7F || private_use || surrogate || code > 0x10FFFF) return std::nullopt;
  return char_event(code);
}

// A Shift+letter reported by its unshifted code is still the capital the user typed.
char32_t shifted_letter(char32_t c) { return c >= U'a' && c <= U'z' ? c - U'a' + U'A' : c; }

// xterm's modified-key form "CSI 27 ; modifiers ; code ~" (modifyOtherKeys): the code is a code
// point, as in the kitty form, so Shift+Enter arrives as "\e[27;2;13~".
std::optional<KeyEvent> modified_other_key(const std::vector<Field>& fields) {
  auto key = kitty_key(field_value(fields, 2, 0, 0));
  if (!key) return std::nullopt;
  key->modifiers = decode_modifiers(field_value(fields, 1, 0, 1));
  if (key->key == Key::Character && key->modifiers.has(Modifier::Shift)) key->character = shifted_letter(key->character);
  return key;
}

}  // namespace

std::vector<InputEvent> InputParser::feed(std::string_view bytes, MonoTime now) {
  if (!bytes.empty()) last_byte_at_ = now;
  for (const char c : bytes) byte(static_cast<unsigned char>(c));
  return std::exchange(out_, {});
}

std::optional<InputParser::MonoTime> InputParser::pending_deadline() const {
  switch (state_) {
    case State::Ground: return std::nullopt;
    case State::Paste: return last_byte_at_ + kPasteTimeout;
    default: return last_byte_at_ + kEscapeTimeout;
  }
}

std::vector<InputEvent> InputParser::flush_timeout(MonoTime now) {
  const auto deadline = pending_deadline();
  if (!deadline || now < *deadline) return {};
  switch (state_) {
    case State::Ground: break;
    case State::Escape: emit(key_event(Key::Esc)); break;
    // Alt+[ and Alt+O read as the start of a sequence until the time-out says otherwise.
    case State::Csi:
      if (sequence_.empty()) emit(char_event('[', Modifier::Alt));
      break;
    case State::Ss3: emit(char_event('O', Modifier::Alt)); break;
    // A device control string is only ever an answer; an Esc P nothing followed is Alt+Shift+P.
    case State::Dcs:
      if (sequence_.empty() && !dcs_escape_) emit(char_event('P', Modifier::Alt));
      break;
    case State::Utf8: emit(char_event(kReplacement, alt_ ? KeyModifiers(Modifier::Alt) : KeyModifiers())); break;
    case State::Paste:
      paste_.append(kPasteEnd.substr(0, paste_end_matched_));
      end_paste();
      break;
  }
  state_ = State::Ground;
  sequence_.clear();
  return std::exchange(out_, {});
}

void InputParser::byte(unsigned char b) {
  switch (state_) {
    case State::Ground: ground(b); break;
    case State::Escape: escape(b); break;
    case State::Csi: csi(b); break;
    case State::Ss3: ss3(b); break;
    case State::Utf8: utf8(b); break;
    case State::Paste: paste(b); break;
    case State::Dcs: dcs(b); break;
  }
}

void InputParser::ground(unsigned char b) {
  if (b == kEsc) {
    state_ = State::Escape;
  } else if (b < 0x20 || b == 0x7F) {
    emit_control(b, {});
  } else if (b < 0x80) {
    emit(char_event(b));
  } else {
    start_utf8(b, false);
  }
}

void InputParser::escape(unsigned char b) {
  if (b == '[') {
    state_ = State::Csi;
    sequence_.clear();
    sequence_overflow_ = false;
  } else if (b == 'O') {
    state_ = State::Ss3;
  } else if (b == 'P') {
    state_ = State::Dcs;
    sequence_.clear();
    sequence_overflow_ = false;
    dcs_escape_ = false;
  } else if (b == kEsc) {
    // The first Esc was a key of its own; the second may start a sequence.
    emit(key_event(Key::Esc));
  } else if (b < 0x20 || b == 0x7F) {
    state_ = State::Ground;
    emit_control(b, Modifier::Alt);
  } else if (b < 0x80) {
    state_ = State::Ground;
    emit(char_event(b, Modifier::Alt));
  } else {
    start_utf8(b, true);
  }
}

void InputParser::csi(unsigned char b) {
  if (b >= 0x20 && b <= 0x3F) {
    if (sequence_.size() < kMaxSequence) {
      sequence_.push_back(static_cast<char>(b));
    } else {
      sequence_overflow_ = true;
    }
  } else if (b >= 0x40 && b <= 0x7E) {
    state_ = State::Ground;
    finish_csi(b);
    sequence_.clear();
  } else {
    // Belongs to no sequence: the sequence was broken off; the byte starts something new.
    state_ = State::Ground;
    sequence_.clear();
    ground(b);
  }
}

void InputParser::dcs(unsigned char b) {
  // The version report is the one string asked for, "ESC P > | text ESC \\"; a key (Alt+Shift+P)
  // followed by anything else is that key.
  if (sequence_.empty() && !dcs_escape_ && b != '>') {
    state_ = State::Ground;
    emit(char_event('P', Modifier::Alt));
    ground(b);
    return;
  }
  if (dcs_escape_) {
    dcs_escape_ = false;
    if (b == '\\') {
      finish_dcs();
      return;
    }
    // An Esc inside the string broke it off; it starts something new.
    state_ = State::Escape;
    sequence_.clear();
    escape(b);
    return;
  }
  if (b == kEsc) {
    dcs_escape_ = true;
  } else if (b == 0x07) {
    finish_dcs();
  } else if (sequence_.size() < kMaxSequence) {
    sequence_.push_back(static_cast<char>(b));
  } else {
    sequence_overflow_ = true;
  }
}

void InputParser::finish_dcs() {
  state_ = State::Ground;
  if (!sequence_overflow_ && sequence_.starts_with(">|")) {
    emit(DeviceReportEvent{DeviceReportEvent::Kind::Version, text::decode_lossy(sequence_.substr(2))});
  }
  sequence_.clear();
}

void InputParser::ss3(unsigned char b) {
  state_ = State::Ground;
  if (b == 'M') {
    emit(key_event(Key::Enter));
  } else if (const auto key = letter_key(b)) {
    emit(key_event(*key));
  } else if (b < 0x20 || b >= 0x7F) {
    ground(b);
  }
}

void InputParser::start_utf8(unsigned char b, bool alt) {
  sequence_.assign(1, static_cast<char>(b));
  if (text::incomplete_utf8_suffix(sequence_) == 1) {
    state_ = State::Utf8;
    alt_ = alt;
    return;
  }
  state_ = State::Ground;
  sequence_.clear();
  emit(char_event(kReplacement, alt ? KeyModifiers(Modifier::Alt) : KeyModifiers()));
}

void InputParser::utf8(unsigned char b) {
  const KeyModifiers mods = alt_ ? KeyModifiers(Modifier::Alt) : KeyModifiers();
  sequence_.push_back(static_cast<char>(b));
  if (text::is_valid_utf8(sequence_)) {
    emit(char_event(text::decode_code_point(sequence_, 0).value, mods));
  } else if (text::incomplete_utf8_suffix(sequence_) == sequence_.size()) {
    return;
  } else {
    // What came before `b` is one broken sequence; `b` itself may well be fine.
    emit(char_event(kReplacement, mods));
    state_ = State::Ground;
    sequence_.clear();
    ground(b);
    return;
  }
  state_ = State::Ground;
  sequence_.clear();
}

void InputParser::paste(unsigned char b) {
  if (b == static_cast<unsigned char>(kPasteEnd[paste_end_matched_])) {
    if (++paste_end_matched_ == kPasteEnd.size()) end_paste();
    return;
  }
  paste_.append(kPasteEnd.substr(0, paste_end_matched_));
  paste_end_matched_ = 0;
  if (b == kEsc) {
    paste_end_matched_ = 1;
  } else {
    paste_.push_back(static_cast<char>(b));
  }
}

void InputParser::end_paste() {
  emit(PasteEvent{text::decode_lossy(paste_)});
  paste_.clear();
  paste_end_matched_ = 0;
  state_ = State::Ground;
}

void InputParser::emit_control(unsigned char b, KeyModifiers extra) {
  switch (b) {
    case '\r': emit(key_event(Key::Enter, extra)); return;
    case '\t': emit(key_event(Key::Tab, extra)); return;
    // Terminals differ in which of the two Backspace sends.
    case 0x7F:
    case 0x08: emit(key_event(Key::Backspace, extra)); return;
    case 0x00: emit(char_event(' ', extra.with(Modifier::Ctrl))); return;
    default: break;
  }
  if (b <= 0x1A) {
    emit(char_event(U'a' + (b - 1), extra.with(Modifier::Ctrl)));
  } else {
    static constexpr std::array<char32_t, 4> kHigh{U'\\', U']', U'^', U'_'};
    emit(char_event(kHigh[b - 0x1C], extra.with(Modifier::Ctrl)));
  }
}

void InputParser::finish_csi(unsigned char final_byte) {
  if (sequence_overflow_) return;
  if (final_byte == '~' && sequence_ == "200") {
    state_ = State::Paste;
    paste_.clear();
    paste_end_matched_ = 0;
    return;
  }
  if (final_byte == 'c' && (sequence_.starts_with('?') || sequence_.starts_with('>'))) {
    const auto kind = sequence_.front() == '?' ? DeviceReportEvent::Kind::PrimaryAttributes
                                               : DeviceReportEvent::Kind::SecondaryAttributes;
    emit(DeviceReportEvent{kind, sequence_.substr(1)});
    return;
  }
  // Private markers (SGR mouse "<", mode and protocol answers "?") and intermediate bytes mark
  // reports this layer does not use.
  const bool marked = !sequence_.empty() && sequence_.front() >= '<' && sequence_.front() <= '?';
  const bool intermediate =
      std::any_of(sequence_.begin(), sequence_.end(), [](char c) { return c >= 0x20 && c <= 0x2F; });
  if (marked || intermediate) return;

  const std::vector<Field> fields = parse_fields(sequence_);
  const KeyModifiers mods = decode_modifiers(field_value(fields, 1, 0, 1));
  const KeyKind kind = decode_kind(field_value(fields, 1, 1, 1));

  switch (final_byte) {
    case 'R':
      // Ctrl+F3 in some terminals is "\e[1;5R" too; two parameters are read as the answer,
      // since a cursor-position query is what makes a terminal send them.
      if (fields.size() >= 2) {
        emit(CursorPositionEvent{field_value(fields, 0, 0, 1), field_value(fields, 1, 0, 1)});
        return;
      }
      break;
    case 'Z': emit(key_event(Key::Tab, mods.with(Modifier::Shift), kind)); return;
    case '~':
      if (field_value(fields, 0, 0, 0) == kModifiedOtherKey) {
        if (const auto key = modified_other_key(fields)) emit(*key);
      } else if (const auto key = tilde_key(field_value(fields, 0, 0, 0))) {
        emit(key_event(*key, mods, kind));
      }
      return;
    case 'u':
      if (auto key = kitty_key(field_value(fields, 0, 0, 0))) {
        const std::uint32_t shifted = field_value(fields, 0, 1, 0);
        // The shifted key comes only when asked for; without it a Shift+letter is still the
        // capital the user typed.
        if (key->key == Key::Character && mods.has(Modifier::Shift)) {
          if (const auto alternate = kitty_key(shifted);
              shifted != 0 && alternate && alternate->key == Key::Character) {
            key->character = alternate->character;
          } else {
            key->character = shifted_letter(key->character);
          }
        }
        key->modifiers = mods;
        key->kind = kind;
        emit(*key);
      }
      return;
    case 't':
      // The in-band resize report: 48 ; rows ; columns ; height px ; width px.
      if (field_value(fields, 0, 0, 0) == 48 && fields.size() >= 3) {
        const auto clamp = [](std::uint32_t v) {
          return static_cast<std::uint16_t>(std::min<std::uint32_t>(v, 0xFFFF));
        };
        emit(ResizeEvent{clamp(field_value(fields, 2, 0, 0)), clamp(field_value(fields, 1, 0, 0))});
      }
      return;
    default: break;  // focus ("I", "O") and everything else unknown is dropped
  }
  if (const auto key = letter_key(final_byte)) emit(key_event(*key, mods, kind));
}

}  // namespace zarn::platform::terminal
