#pragma once

#include <optional>

#include "platform/runtime/clock.hpp"
#include "platform/runtime/interval.hpp"

// The pace of a streamed answer on its way to the scrollback: the commit tick's beat and whether
// it runs, and the catch-up that writes the whole queue once it falls behind (commit_tick.hpp).
// The beat is the only pace: the stream is laid out at a tick, never at a delta or a frame.
//
//   if (pace.commit_tick_active) commit_tick(app);
//   pace.reset_catch_up();  // a stream ended: the next one starts at a line a beat
namespace zarn::tui::app {

struct CommitPace {
  bool commit_tick_active = false;
  // The commit tick's beat, from the loop's first tick on.
  std::optional<platform::runtime::Interval> commit_interval;
  bool catch_up = false;
  std::optional<platform::runtime::MonoTime> calm_since;
  std::optional<platform::runtime::MonoTime> catch_up_ended_at;

  // Out of catch-up, with no calm under way and no end for the re-entry guard to go by.
  void reset_catch_up();
};

}  // namespace zarn::tui::app
