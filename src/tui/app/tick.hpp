#pragma once

#include <chrono>
#include <optional>

#include "tui/app/app.hpp"

// The session's timed work in one place. The main loop runs it once a step, after the step's
// events and before it draws, and waits no longer than the deadline it returns; drawing then
// only shows what it left. In order: a paste burst that has gone quiet goes into the editor, the
// Ctrl+C notice expires, a held consent answer acts, and streamed lines move on at the commit
// tick's pace. Whatever changes asks for a frame.
//
//   const MonoTime now = app.clock->now_monotonic();
//   std::optional<MonoTime> next = tick(app, now);   // the loop's poll waits until then at most
namespace zarn::tui::app {

// The commit tick's period.
inline constexpr std::chrono::nanoseconds kCommitInterval{16'000'000};
// How often the status line of an idle wait is drawn again, for its clock.
inline constexpr std::chrono::milliseconds kIdleWaitFrame{100};

// The earliest instant at which the tick has work again; nothing when none is waiting.
// `keys_until`: what the terminal sent is known up to then (the arrival of the next key still to
// be handled, or the last look), so a burst of keys ends only once no key came for long enough.
std::optional<MonoTime> tick(App& app, MonoTime now, MonoTime keys_until);
std::optional<MonoTime> tick(App& app, MonoTime now);

}  // namespace zarn::tui::app
