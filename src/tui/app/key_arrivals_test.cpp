#include "tui/app/widgets/key_arrivals.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/clock.hpp"
#include "tui/app/app_test_support.hpp"
#include "tui/app/widgets/key_arrivals_test_support.hpp"

// Key arrivals in a session, driven through the App's keys; the widget alone is tested beside
// it (widgets/key_arrivals_test.cpp).
namespace zarn::tui::app {
namespace {

using namespace std::chrono_literals;
using platform::terminal::InputEvent;
using test_support::keys_of;

class QueuedKeysTest : public ::testing::Test, protected test_support::SessionFixture {};

// "/exit" and Enter typed while the session was busy drawing, read at once afterwards: with
// their arrivals spread they act as typed, and the session ends; read as one burst they would be
// a pasted line.
TEST_F(QueuedKeysTest, KeysTypedWhileTheSessionWasBusyActAsTyped) {
  seat("alice", {});
  open();
  const MonoTime away_since = clock().now_monotonic();
  clock().advance(2s);
  KeyArrivals arrivals(away_since);
  const std::vector<InputEvent> events = keys_of("/exit\r");
  const std::vector<MonoTime> at = arrivals.stamp(events, clock().now_monotonic());
  for (std::size_t i = 0; i < events.size() && !app().should_quit; ++i) {
    clock().advance(10us);  // the loop handles one event a step
    handle_key(app(), std::get<platform::terminal::KeyEvent>(events[i]), at[i]);
    AppBurstEditor editor(app().input);
    app().input.paste_burst.flush_if_stale(clock().now_monotonic(), editor);  // the step's tick
  }
  EXPECT_TRUE(app().should_quit) << "the editor holds: " << app().input.textarea.text();
}

}  // namespace
}  // namespace zarn::tui::app
