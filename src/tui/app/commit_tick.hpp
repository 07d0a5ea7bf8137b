#pragma once

#include "tui/app/app.hpp"

// The pace at which streamed lines leave app.live.stream_queue for the scrollback: one line per tick
// (so a fast answer scrolls in smoothly), or the whole queue at every tick once it falls behind,
// until the stream has been calm for a while. Each tick first lays out the text that came since
// the last, so the stream costs one layout a tick however its deltas fall. The loop's tick calls it every kCommitInterval while
// app.live.pace.commit_tick_active is set; it switches itself off when the queue is empty and no agent works.
//
//   if (app.live.pace.commit_tick_active) commit_tick(app);
namespace zarn::tui::app {

void commit_tick(App& app);

}  // namespace zarn::tui::app
