/*
 * Decides from the times of the request and of the last key whether a key answers the prompt,
 * waits, or is typing. guard_key may hold a candidate; the next key other than a plain Up or Down
 * releases it, and take_due_key hands it out once its time is reached.
 */
#include "tui/app/widgets/approval_guard.hpp"

#include <utility>

namespace zarn::tui::app {
namespace {

using platform::terminal::Key;
using platform::terminal::KeyEvent;
using platform::terminal::Modifier;

bool acts_at_once(const KeyEvent& key) {
  if (key.key == Key::Esc) return true;
  return key.key == Key::Character && (key.character == U'c' || key.character == U'C') &&
         key.modifiers.has(Modifier::Ctrl);
}

bool moves_selection(const KeyEvent& key) {
  return (key.key == Key::Up || key.key == Key::Down) && key.modifiers.empty();
}

}  // namespace

void restart_guard(TypingGuard& guard, MonoTime now) {
  guard.shown_at = now;
  guard.held.reset();
}

GuardStep guard_key(TypingGuard& guard, const KeyEvent& key, bool would_answer, MonoTime now) {
  if (moves_selection(key)) return {GuardAction::Act, std::nullopt};
  GuardStep step{GuardAction::Type, std::exchange(guard.held, std::nullopt)};
  const bool in_run = guard.last_key_at && now - *guard.last_key_at < kQuietAfterKey;
  const bool just_shown = now - guard.shown_at < kQuietAfterShown;
  // Stored only after in_run was worked out from the previous key. With a request shown at 0 ms,
  // 'y' at 500 is held until 800; 'e' at 600 releases it and, 100 ms after 'y', counts as typing.
  guard.last_key_at = now;
  if (acts_at_once(key)) {
    step.action = GuardAction::Act;
  } else if (would_answer && !in_run && !just_shown) {
    guard.held = key;
    guard.held_until = now + kHoldAnswer;
    step.action = GuardAction::Hold;
  }
  return step;
}

std::optional<KeyEvent> take_due_key(TypingGuard& guard, MonoTime now) {
  // Reaching held_until exactly already counts as due.
  if (!guard.held || now < guard.held_until) return std::nullopt;
  return std::exchange(guard.held, std::nullopt);
}

std::optional<MonoTime> held_until(const TypingGuard& guard) {
  if (!guard.held) return std::nullopt;
  return guard.held_until;
}

}  // namespace zarn::tui::app
