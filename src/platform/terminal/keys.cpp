/*
 * Renders an input event as one line of readable text. describe picks a formatter by the event's
 * type; keys go through describe_key, and text carried by pastes and device reports is escaped so
 * that control bytes cannot break up the line.
 */
#include "platform/terminal/keys.hpp"

#include <array>
#include <cstdio>
#include <string_view>

namespace zarn::platform::terminal {
namespace {

// Indexed by the numeric value of Key, so the order must follow the enum; a name missing at the
// end would leave an empty entry and print as nothing.
constexpr std::array<std::string_view, 27> kKeyNames{
    "Char", "Enter", "Tab",    "Backspace", "Esc",    "Up",     "Down", "Left", "Right",
    "Home", "End",   "PageUp", "PageDown",  "Insert", "Delete", "F1",   "F2",   "F3",
    "F4",   "F5",    "F6",     "F7",        "F8",     "F9",     "F10",  "F11",  "F12"};

std::string hex(std::uint32_t value) {
  std::array<char, 16> buf{};
  std::snprintf(buf.data(), buf.size(), "U+%04X", static_cast<unsigned>(value));
  return buf.data();
}

std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass the below-0x20
    // test; unsigned, it is copied unchanged. For Esc, hex gives U+001B and substr(4) keeps 1B,
    // making \x1B.
    const auto u = static_cast<unsigned char>(c);
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (c == '"' || c == '\\')
      out += std::string("\\") + c;
    else if (u < 0x20 || u == 0x7F)
      out += "\\x" + hex(u).substr(4);
    else
      out += c;
  }
  return out;
}

std::string describe_key(const KeyEvent& k) {
  std::string out;
  if (k.modifiers.has(Modifier::Ctrl)) out += "Ctrl+";
  if (k.modifiers.has(Modifier::Alt)) out += "Alt+";
  if (k.modifiers.has(Modifier::Shift)) out += "Shift+";
  if (k.modifiers.has(Modifier::Super)) out += "Super+";
  const auto index = static_cast<std::size_t>(k.key);
  out += index < kKeyNames.size() ? kKeyNames[index] : "?";
  if (k.key == Key::Character) {
    out += "(" + hex(k.character);
    // Only printable ASCII is also shown as itself; é gives just Char(U+00E9).
    if (k.character >= 0x20 && k.character < 0x7F)
      out += std::string(" '") + static_cast<char>(k.character) + "'";
    out += ")";
  }
  if (k.kind == KeyKind::Repeat) out += " repeat";
  if (k.kind == KeyKind::Release) out += " release";
  return out;
}

// Merges the lambdas into one overloaded callable; std::visit fails to compile if an event type
// has no matching one.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::string describe(const InputEvent& event) {
  return std::visit(Overloaded{
                        [](const KeyEvent& k) { return describe_key(k); },
                        [](const PasteEvent& p) { return "Paste(\"" + escaped(p.text) + "\")"; },
                        [](const ResizeEvent& r) {
                          return "Resize(" + std::to_string(r.columns) + "x" + std::to_string(r.rows) + ")";
                        },
                        [](const CursorPositionEvent& c) {
                          return "CursorPosition(row " + std::to_string(c.row) + ", column " +
                                 std::to_string(c.column) + ")";
                        },
                        [](const DeviceReportEvent& d) {
                          // Indexed by the kind's value, so the names follow its order and a new
                          // kind needs one here.
                          static constexpr const char* kNames[] = {"PrimaryAttributes", "SecondaryAttributes", "Version"};
                          return std::string(kNames[static_cast<int>(d.kind)]) + "(\"" + escaped(d.text) + "\")";
                        },
                    },
                    event);
}

}  // namespace zarn::platform::terminal
