#pragma once

#include <chrono>
#include <optional>

#include "platform/runtime/clock.hpp"
#include "platform/terminal/keys.hpp"

// Tells the keys of a message typed while a consent prompt waits from the prompt's answers. A
// shortcut or Enter answers only when it stands alone: not soon after the prompt appeared, not
// soon after the previous key, and not followed by another key while it is held. A key that
// fails is typing: it and the rest of its run belong to the input editor.
//
//   GuardStep step = guard_key(prompt.guard, key, answers_approval(prompt, key), now);
//   if (step.released) edit(*step.released);          // a held key that turned out to be typing
//   if (step.action == GuardAction::Type) edit(key);
//   ...
//   if (auto key = take_due_key(prompt.guard, now)) answer(*key);   // when held_until() is reached
namespace zarn::tui::app {

using platform::runtime::MonoTime;

inline constexpr std::chrono::milliseconds kQuietAfterShown{400};
inline constexpr std::chrono::milliseconds kQuietAfterKey{400};
inline constexpr std::chrono::milliseconds kHoldAnswer{300};

struct TypingGuard {
  MonoTime shown_at{};  // when the shown request appeared
  std::optional<MonoTime> last_key_at;
  std::optional<platform::terminal::KeyEvent> held;  // an answer waiting to stand alone
  MonoTime held_until{};
};

enum class GuardAction {
  Act,   // the prompt takes the key now
  Hold,  // an answer held until it has stood alone long enough
  Type,  // the key goes to the input editor
};

struct GuardStep {
  GuardAction action = GuardAction::Type;
  std::optional<platform::terminal::KeyEvent> released;  // a held key that is typing after all; first
};

// A new request shown at `now`: the quiet time starts again and nothing is held.
void restart_guard(TypingGuard& guard, MonoTime now);

// `would_answer`: the key answers the shown request if it stands alone. Esc and Ctrl+C act at
// once; Up and Down act at once and leave the run's timing alone.
GuardStep guard_key(TypingGuard& guard, const platform::terminal::KeyEvent& key, bool would_answer, MonoTime now);

// The held answer once its time is up, taken out; nothing before.
std::optional<platform::terminal::KeyEvent> take_due_key(TypingGuard& guard, MonoTime now);

// When the held answer acts; nothing when none is held.
std::optional<MonoTime> held_until(const TypingGuard& guard);

}  // namespace zarn::tui::app
