#pragma once

#include <chrono>
#include <span>
#include <vector>

#include "platform/runtime/clock.hpp"
#include "platform/terminal/keys.hpp"

// When keys reached the terminal, for the paste detector, which tells typing from a paste by the
// gaps between keys. Keys read while the loop listens are stamped with the time they were read.
// Keys that queued up unread while the loop was busy elsewhere (the start-up, a long session
// being drawn, a cursor query) all come in one read; when they are few for the time the loop was
// away, a person typed them, and they are spread over that time, so that they act as typed
// (an Enter among them sends) instead of as one paste.
//
//   KeyArrivals arrivals(clock.now_monotonic());
//   ... poll() found the terminal quiet, or woke as its bytes came: arrivals.heard_until(after);
//   std::vector<MonoTime> at = arrivals.stamp(events_just_read, now);
namespace zarn::tui::app {

using platform::runtime::MonoTime;

// A read this long after the loop last heard the terminal may hold keys typed meanwhile.
inline constexpr std::chrono::milliseconds kAwayAtMost{50};
// A person's keys come at least this far apart on average; more keys in the time away were a paste.
inline constexpr std::chrono::milliseconds kTypedKeyGap{30};

class KeyArrivals {
 public:
  explicit KeyArrivals(MonoTime listening_since) : heard_until_(listening_since) {}

  // Nothing came unheard up to `at`.
  void heard_until(MonoTime at) {
    if (at > heard_until_) heard_until_ = at;
  }
  // One instant per event read at `now`, in order; everything up to `now` is heard afterwards.
  std::vector<MonoTime> stamp(std::span<const platform::terminal::InputEvent> events, MonoTime now);

 private:
  MonoTime heard_until_;
};

}  // namespace zarn::tui::app
