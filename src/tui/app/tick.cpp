/*
 * Runs the session's timed work in one step and returns the earliest moment any of it needs
 * another, or nothing when no deadline is pending. Each helper first does what is due by now, then
 * reports its next deadline, and the deadlines are merged as they come.
 */
#include "tui/app/tick.hpp"

#include <algorithm>

#include "tui/app/commit_tick.hpp"
#include "tui/app/completion.hpp"
#include "tui/app/keys.hpp"
#include "tui/app/state/paste_insert.hpp"

namespace zarn::tui::app {
namespace {

std::optional<MonoTime> earliest(std::optional<MonoTime> a, std::optional<MonoTime> b) {
  // An empty value means no deadline, so it gives way to the other.
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

std::optional<MonoTime> settle_paste_burst(App& app, MonoTime now) {
  AppBurstEditor editor(app.input);
  if (app.input.paste_burst.flush_if_stale(now, editor)) app.request_frame();
  return app.input.paste_burst.settle_deadline(now);
}

std::optional<MonoTime> expire_notice(App& app, MonoTime now) {
  if (app.quit_notice.expire(now)) app.request_frame();
  return app.quit_notice.expires_at();
}

std::optional<MonoTime> settle_approval(App& app, MonoTime now) {
  // Settling comes first, so the deadline returned reflects what is still held afterwards.
  settle_held_approval(app, now);
  return held_approval_due(app);
}

// The beat starts at the first tick, due at once.
std::optional<MonoTime> run_commit_tick(App& app, MonoTime now) {
  if (!app.live.pace.commit_interval) app.live.pace.commit_interval.emplace(now - kCommitInterval, kCommitInterval);
  if (!app.live.pace.commit_tick_active) return std::nullopt;
  if (app.live.pace.commit_interval->tick(now)) {
    commit_tick(app);
    app.request_frame();  // it also keeps the status line's clock going
  }
  // Checked again because the commit just made may have switched the tick off, and a deadline
  // would then wake the loop for nothing.
  if (!app.live.pace.commit_tick_active) return std::nullopt;
  return app.live.pace.commit_interval->next_deadline();
}

}  // namespace

std::optional<MonoTime> tick(App& app, MonoTime now) { return tick(app, now, now); }

std::optional<MonoTime> tick(App& app, MonoTime now, MonoTime keys_until) {
  // The burst is judged at keys_until when that is earlier than now; the other steps use now
  // itself.
  std::optional<MonoTime> next = settle_paste_burst(app, std::min(now, keys_until));
  next = earliest(next, expire_notice(app, now));
  next = earliest(next, settle_approval(app, now));
  next = earliest(next, run_commit_tick(app, now));
  // This wait asks for its frame directly and is not part of the returned deadline.
  if (app.idle_wait && app.frame_requester) app.frame_requester->schedule_frame_at(now + kIdleWaitFrame);
  // The popup follows the editor's text, which a settled burst may have changed.
  refresh_popup(app);
  return next;
}

}  // namespace zarn::tui::app
