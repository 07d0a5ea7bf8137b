/*
 * Translates key events into editor calls. handle_textarea_key drops releases and sorts by key;
 * characters then go by their modifiers to the Ctrl letters, the Alt letters or the text, and Left
 * and Right share one helper. For these the modifiers are compared as a whole set, so Ctrl+Shift+A
 * is not Ctrl+A. A known key returns true even when it changes nothing, such as Backspace at the
 * start of the text.
 */
#include "tui/app/widgets/text_area.hpp"

namespace zarn::tui::app {
namespace {

using platform::terminal::Key;
using platform::terminal::KeyEvent;
using platform::terminal::KeyKind;
using platform::terminal::KeyModifiers;
using platform::terminal::Modifier;

constexpr KeyModifiers kNone{};
constexpr KeyModifiers kCtrl{Modifier::Ctrl};
constexpr KeyModifiers kAlt{Modifier::Alt};
constexpr KeyModifiers kShift{Modifier::Shift};

// Controls never go into the text: the input box draws it as it stands.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// These four pair a position query, which changes nothing, with set_cursor, which stores the
// result and clears the preferred column.
void to_word_start(TextArea& editor) { editor.set_cursor(editor.start_of_previous_word()); }
void to_word_end(TextArea& editor) { editor.set_cursor(editor.end_of_next_word()); }
void to_previous(TextArea& editor) { editor.set_cursor(editor.previous_boundary(editor.cursor())); }
void to_next(TextArea& editor) { editor.set_cursor(editor.next_boundary(editor.cursor())); }

bool control_letter(TextArea& editor, char32_t letter) {
  switch (letter) {
    // Passing true lets a repeated Ctrl+A walk up line by line, where Home passes false and stays
    // at the line's start.
    case 'a': editor.move_to_line_start(true); return true;
    case 'b': to_previous(editor); return true;
    case 'd': editor.delete_forward(); return true;
    case 'e': editor.move_to_line_end(true); return true;
    case 'f': to_next(editor); return true;
    case 'h': editor.delete_backward(); return true;
    case 'j':
    // In ASCII, Ctrl+J is the line feed and Ctrl+M the carriage return, so both break the line as
    // Enter does.
    case 'm': editor.insert_text("\n"); return true;
    case 'k': editor.kill_to_line_end(); return true;
    case 'n': editor.move_down(); return true;
    case 'p': editor.move_up(); return true;
    case 'u': editor.kill_to_line_start(); return true;
    case 'w': editor.kill_word_backward(); return true;
    case 'y': editor.yank(); return true;
    default: return false;
  }
}

bool alt_letter(TextArea& editor, char32_t letter) {
  switch (letter) {
    case 'b': to_word_start(editor); return true;
    case 'd': editor.kill_word_forward(); return true;
    case 'f': to_word_end(editor); return true;
    default: return false;
  }
}

bool character(TextArea& editor, const KeyEvent& key) {
  const KeyModifiers mods = key.modifiers;
  const char32_t c = key.character;
  if (mods == kCtrl) return control_letter(editor, c);
  if (mods == kAlt) return alt_letter(editor, c);
  if (mods == (Modifier::Ctrl | Modifier::Alt)) {
    if (c != 'h') return false;
    editor.kill_word_backward();
    return true;
  }
  if (mods != kNone && mods != kShift) return false;
  if (mods == kNone) {
    // In ASCII these codes are Ctrl+B, Ctrl+F, Ctrl+N and Ctrl+P, accepted here when they arrive
    // as plain characters. They have to be matched before is_control, which would refuse them.
    switch (c) {
      case 0x02: to_previous(editor); return true;
      case 0x06: to_next(editor); return true;
      case 0x0E: editor.move_down(); return true;
      case 0x10: editor.move_up(); return true;
      default: break;
    }
  }
  if (is_control(c)) return false;
  editor.insert_char(c);
  return true;
}

bool horizontal(TextArea& editor, KeyModifiers mods, bool left) {
  if (mods == kNone) {
    left ? to_previous(editor) : to_next(editor);
    return true;
  }
  // Ctrl and Alt both move by words; Shift or a combination is left to the caller by returning
  // false.
  if (mods != kCtrl && mods != kAlt) return false;
  left ? to_word_start(editor) : to_word_end(editor);
  return true;
}

}  // namespace

bool handle_textarea_key(TextArea& editor, const KeyEvent& key) {
  // Repeats pass, so a held key keeps acting. A release let through would make one press act
  // twice.
  if (key.kind == KeyKind::Release) return false;
  // Alt has to be the sole modifier to select a word kill; with others, Backspace and Delete
  // remove a single step.
  const bool alt = key.modifiers == kAlt;
  switch (key.key) {
    case Key::Character: return character(editor, key);
    case Key::Backspace:
      if (alt) {
        editor.kill_word_backward();
      } else {
        editor.delete_backward();
      }
      return true;
    case Key::Delete:
      if (alt) {
        editor.kill_word_forward();
      } else {
        editor.delete_forward();
      }
      return true;
    case Key::Enter: editor.insert_text("\n"); return true;
    case Key::Left: return horizontal(editor, key.modifiers, true);
    case Key::Right: return horizontal(editor, key.modifiers, false);
    case Key::Up: editor.move_up(); return true;
    case Key::Down: editor.move_down(); return true;
    case Key::Home: editor.move_to_line_start(false); return true;
    case Key::End: editor.move_to_line_end(false); return true;
    default: return false;
  }
}

}  // namespace zarn::tui::app
