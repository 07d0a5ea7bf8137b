/*
 * Each tick lays out the pending text, then moves the front line or the whole queue into the
 * transcript. The choice rests on the queue's length and its front line's age, and carries over
 * between ticks in app.live.pace, where calm_since marks the start of the current calm stretch and
 * catch_up_ended_at the last exit through calm.
 */
#include "tui/app/commit_tick.hpp"

#include <chrono>
#include <vector>

#include "tui/render/markdown_stream.hpp"

namespace zarn::tui::app {
namespace {

using std::chrono::milliseconds;
using Nanos = std::chrono::nanoseconds;

constexpr Nanos kEnterAge = milliseconds(120);
constexpr std::size_t kEnterLength = 8;
constexpr Nanos kReentryGuard = milliseconds(250);
constexpr Nanos kReentryAge = milliseconds(300);
constexpr std::size_t kReentryLength = 64;
constexpr Nanos kCalmAge = milliseconds(40);
constexpr std::size_t kCalmLength = 2;
constexpr Nanos kCalmTime = milliseconds(250);

// How long since `then`; an instant later than now counts as no time at all.
Nanos since(MonoTime now, MonoTime then) { return then > now ? Nanos::zero() : now - then; }

void enter_catch_up(App& app) {
  app.live.pace.catch_up = true;
  app.live.pace.calm_since.reset();
}

// Whether the whole queue goes out at this tick (else its front line only).
bool write_all(App& app, MonoTime now) {
  const std::size_t length = app.live.stream_queue.size();
  // Reads the front line, so the caller must have ruled out an empty queue.
  const Nanos age = since(now, app.live.stream_queue.front().queued_at);
  if (app.live.pace.catch_up) {
    // Breaking either limit restarts the calm stretch: three lines do, however young.
    if (age > kCalmAge || length > kCalmLength) {
      app.live.pace.calm_since.reset();
      return true;
    }
    if (!app.live.pace.calm_since) app.live.pace.calm_since = now;
    // With ticks 16 ms apart, the one 240 ms into the calm still drains the queue; the one at 256
    // ms leaves catch-up.
    if (since(now, *app.live.pace.calm_since) < kCalmTime || *app.live.pace.calm_since > now) return true;
    app.live.pace.catch_up = false;
    app.live.pace.calm_since.reset();
    app.live.pace.catch_up_ended_at = now;
    return false;
  }
  // Either limit is enough to enter: two lines once the front one is 120 ms old, or eight fresh
  // ones.
  if (age < kEnterAge && length < kEnterLength) return false;
  const bool guarded = app.live.pace.catch_up_ended_at && since(now, *app.live.pace.catch_up_ended_at) < kReentryGuard;
  // Under the guard, 20 lines whose oldest has waited 292 ms still go singly; at 308 ms they all
  // go.
  if (!guarded || length >= kReentryLength || age >= kReentryAge) {
    enter_catch_up(app);
    return true;
  }
  return false;
}

}  // namespace

void commit_tick(App& app) {
  const MonoTime now = app.clock->now_monotonic();
  app.live.lay_out(now);
  if (app.live.stream_queue.empty()) {
    // Not stamped: the re-entry guard does not apply after an empty queue.
    app.live.pace.catch_up = false;
    app.live.pace.calm_since.reset();
  } else {
    std::vector<render::StyledLine> lines;
    if (write_all(app, now)) {
      lines = render::drain_all(app.live.stream_queue);
    } else {
      lines.push_back(std::move(app.live.stream_queue.front().line));
      app.live.stream_queue.pop_front();
    }
    app.transcript.push_rows(std::move(lines));
  }
  // While an agent is busy the tick stays on over an empty queue, since more text may come.
  if (app.live.stream_queue.empty() && !app.busy()) app.live.pace.commit_tick_active = false;
}

}  // namespace zarn::tui::app
