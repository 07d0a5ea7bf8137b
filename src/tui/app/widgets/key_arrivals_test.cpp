#include "tui/app/widgets/key_arrivals.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/clock.hpp"
#include "tui/app/widgets/key_arrivals_test_support.hpp"
#include "tui/app/widgets/paste_burst.hpp"

// The stamps key arrivals give, without a session; app/key_arrivals_test.cpp drives them through
// the App.
namespace zarn::tui::app {
namespace {

using namespace std::chrono_literals;
using platform::terminal::InputEvent;
using test_support::keys_of;

// Keys read as they come share the read's instant, so that a paste stays one burst; keys that
// queued up while the loop was away are spread over that time when a person could have typed
// them, and stay together when they were too many for that.
TEST(KeyArrivals, KeysQueuedWhileAwayAreSpreadWhenFewForTheTime) {
  const MonoTime t0{std::chrono::seconds(100)};
  const std::string paste(200, 'p');
  const struct {
    const char* name;
    std::chrono::milliseconds away;
    std::string_view typed;
    bool spread;
  } rows[] = {
      {"read as they came", 0ms, "/exit\r", false},
      {"a normal step away", 20ms, "ab", false},
      {"typed during a 2 s replay", 2000ms, "/exit\r", true},
      {"a paste during the replay", 2000ms, paste, false},
      {"one key after a long start", 1000ms, "x", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    KeyArrivals arrivals(t0);
    const std::vector<InputEvent> events = keys_of(row.typed);
    const std::vector<MonoTime> at = arrivals.stamp(events, t0 + row.away);
    ASSERT_EQ(at.size(), events.size());
    for (std::size_t i = 0; i < at.size(); ++i) {
      EXPECT_LE(at[i], t0 + row.away);
      if (!row.spread) {
        EXPECT_EQ(at[i], t0 + row.away);
        continue;
      }
      EXPECT_GT(at[i], i == 0 ? t0 : at[i - 1]);
      if (i > 0) {
        EXPECT_GE(at[i] - at[i - 1], kBurstFastGap * 3) << "apart as a person types";
      }
    }
  }
}

// What the loop heard up to is not counted as time away: keys read after a quiet wait came now.
TEST(KeyArrivals, AQuietWaitIsNoTimeAway) {
  const MonoTime t0{std::chrono::seconds(100)};
  KeyArrivals arrivals(t0);
  arrivals.heard_until(t0 + 5s);
  const std::vector<InputEvent> events = keys_of("ab\rcd");
  for (MonoTime at : arrivals.stamp(events, t0 + 5s + 1ms)) EXPECT_EQ(at, t0 + 5s + 1ms);
  // Each read counts from the one before.
  for (MonoTime at : arrivals.stamp(events, t0 + 5s + 20ms)) EXPECT_EQ(at, t0 + 5s + 20ms);
}


}  // namespace
}  // namespace zarn::tui::app
