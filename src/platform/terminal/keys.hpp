#pragma once

#include <cstdint>
#include <string>
#include <variant>

// What the terminal reports, decoded from its bytes by InputParser.
namespace zarn::platform::terminal {

enum class Key : std::uint8_t {
  Character,  // KeyEvent::character holds the code point
  Enter,
  Tab,
  Backspace,
  Esc,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  PageUp,
  PageDown,
  Insert,
  Delete,
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
};

// A set of held modifiers; `KeyModifiers{}` is none.
//   if (key.modifiers.has(Modifier::Ctrl)) ...
enum class Modifier : std::uint8_t { Shift = 1, Alt = 2, Ctrl = 4, Super = 8 };

struct KeyModifiers {
  std::uint8_t bits = 0;

  constexpr KeyModifiers() = default;
  // Implicit, so that one modifier reads as a set: char_event('c', Modifier::Ctrl).
  constexpr KeyModifiers(Modifier m) : bits(static_cast<std::uint8_t>(m)) {}  // NOLINT

  constexpr bool has(Modifier m) const { return (bits & static_cast<std::uint8_t>(m)) != 0; }
  constexpr bool empty() const { return bits == 0; }
  constexpr KeyModifiers with(Modifier m) const {
    KeyModifiers out = *this;
    out.bits = static_cast<std::uint8_t>(bits | static_cast<std::uint8_t>(m));
    return out;
  }
  friend constexpr bool operator==(KeyModifiers, KeyModifiers) = default;
};

constexpr KeyModifiers operator|(Modifier a, Modifier b) { return KeyModifiers(a).with(b); }
constexpr KeyModifiers operator|(KeyModifiers a, Modifier b) { return a.with(b); }

// Repeat and release come only from terminals speaking the kitty keyboard protocol.
enum class KeyKind : std::uint8_t { Press, Repeat, Release };

struct KeyEvent {
  Key key = Key::Character;
  // Only for Key::Character. Control bytes give lower case (0x03 is Ctrl+'c'); with the kitty
  // protocol Shift picks the shifted character (Ctrl+Shift+'C').
  char32_t character = 0;
  KeyModifiers modifiers{};
  KeyKind kind = KeyKind::Press;

  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// A bracketed paste, as valid UTF-8 with line ends as the terminal sent them (usually "\r" or
// "\r\n"): normalising them is the editor's business, which knows what it inserts.
struct PasteEvent {
  std::string text;
  friend bool operator==(const PasteEvent&, const PasteEvent&) = default;
};

struct ResizeEvent {
  std::uint16_t columns = 0;
  std::uint16_t rows = 0;
  friend bool operator==(const ResizeEvent&, const ResizeEvent&) = default;
};

// The answer to a cursor-position query, 1-based as the terminal counts.
struct CursorPositionEvent {
  std::uint32_t row = 0;
  std::uint32_t column = 0;
  friend bool operator==(const CursorPositionEvent&, const CursorPositionEvent&) = default;
};

// The terminal's answer to a question about itself: its primary or secondary device attributes
// (the parameters, "?62;22" or "84;0;0") or its version report (the text, "tmux 3.3a").
struct DeviceReportEvent {
  enum class Kind : std::uint8_t { PrimaryAttributes, SecondaryAttributes, Version };
  Kind kind = Kind::PrimaryAttributes;
  std::string text;
  friend bool operator==(const DeviceReportEvent&, const DeviceReportEvent&) = default;
};

using InputEvent = std::variant<KeyEvent, PasteEvent, ResizeEvent, CursorPositionEvent, DeviceReportEvent>;

// Shorthands for building events, mostly in tests and key tables.
constexpr KeyEvent key_event(Key key, KeyModifiers modifiers = {}, KeyKind kind = KeyKind::Press) {
  return KeyEvent{key, 0, modifiers, kind};
}
constexpr KeyEvent char_event(char32_t c, KeyModifiers modifiers = {}, KeyKind kind = KeyKind::Press) {
  return KeyEvent{Key::Character, c, modifiers, kind};
}

// A readable form such as "Ctrl+Alt+Left", "Char(U+0063 'c') repeat", "Paste(\"a\\r\\n\")",
// for logs and test failure messages.
std::string describe(const InputEvent& event);

}  // namespace zarn::platform::terminal
