#include "tui/app/state/live_stream.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/runtime/clock_test_support.hpp"

namespace zarn::tui::app {
namespace {

using namespace std::chrono_literals;
using platform::runtime::ManualClock;
using platform::runtime::MonoTime;

std::string joined(const std::vector<render::StyledLine>& lines) {
  std::string text;
  for (const render::StyledLine& line : lines) text += line.text() + "\n";
  return text;
}

// The memory freed under an answer of 8 MiB or more is handed back once, after it; a short
// answer never asks for it, nor does an idle step, until short ones have made up that much.
TEST(LiveStream, FreedMemoryIsHandedBackOnceAfterALongAnswer) {
  LiveStream live;
  const std::string piece(std::size_t{1} << 20, 'x');
  live.append("A short answer.\n");
  EXPECT_FALSE(live.take_release_due()) << "a short answer";
  for (int mib = 1; mib < 8; ++mib) live.append(piece);
  EXPECT_FALSE(live.take_release_due()) << "not 8 MiB yet";
  live.append(piece);
  EXPECT_TRUE(live.take_release_due()) << "the long answer";
  EXPECT_FALSE(live.take_release_due()) << "an idle step after it";
  (void)live.drain();
}

// A tool's output gets a rule above it and one below, however many pieces it comes in.
TEST(LiveStream, AToolsOutputIsRuledOffOnceAtEachEnd) {
  LiveStream live;
  EXPECT_FALSE(live.close_tool_output()) << "no output came";
  EXPECT_TRUE(live.open_tool_output());
  EXPECT_FALSE(live.open_tool_output());
  EXPECT_TRUE(live.close_tool_output());
  EXPECT_FALSE(live.close_tool_output());
}

// Whether the search's query row says it is done depends on text coming while it ran, not before.
TEST(LiveStream, AWebSearchTellsWhetherTextCameWhileItRan) {
  struct Case {
    const char* name;
    int deltas_before = 0;
    int deltas_during = 0;
    bool text_since;
  };
  const Case cases[] = {
      {"none", 0, 0, false},
      {"while it ran", 0, 2, true},
      {"only before it", 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveStream live;
    for (int i = 0; i < c.deltas_before; ++i) live.note_delta();
    live.begin_web_search();
    for (int i = 0; i < c.deltas_during; ++i) live.note_delta();
    EXPECT_EQ(live.end_web_search(), c.text_since);
    live.begin_web_search();
    EXPECT_FALSE(live.end_web_search()) << "the next search starts afresh";
  }
}

// Deltas are only kept; the tick's layout commits what they completed, once however many came,
// and shows the unfinished end, as it will be written, until the layout after its commit.
TEST(LiveStream, TheTextIsLaidOutAtTheTickNotAtTheDelta) {
  ManualClock clock;
  LiveStream live;
  live.append("first line\n\nsec");
  live.append("ond\n\nthi");
  EXPECT_TRUE(live.stream_queue.empty()) << "nothing is laid out at a delta";
  EXPECT_TRUE(live.tail().empty());
  EXPECT_TRUE(live.pace.commit_tick_active) << "the tick that lays it out runs";

  live.lay_out(clock.now_monotonic());
  EXPECT_EQ(joined(render::drain_all(live.stream_queue)), "  first line\n  \n  second\n")
      << "indented as the transcript shows them";
  EXPECT_EQ(joined(live.tail()), "  \n  thi\n") << "indented as the tick will write it";

  live.lay_out(clock.now_monotonic());
  EXPECT_TRUE(live.stream_queue.empty()) << "no text came since: nothing is laid out again";
  live.append("rd\n");
  live.lay_out(clock.now_monotonic());
  EXPECT_TRUE(live.tail().empty()) << "the end was committed";
}

// Draining hands over every line, the unfinished end too; the viewport's glimpse of it goes.
TEST(LiveStream, DrainingFinishesTheStream) {
  ManualClock clock;
  LiveStream live;
  live.append("first line\n\nsecond");
  live.lay_out(clock.now_monotonic());
  ASSERT_FALSE(live.stream_queue.empty()) << "the complete line was committed";
  ASSERT_FALSE(live.tail().empty());

  const std::string text = joined(live.drain());
  EXPECT_NE(text.find("first line"), std::string::npos) << text;
  EXPECT_NE(text.find("second"), std::string::npos) << text;
  EXPECT_FALSE(live.markdown_stream);
  EXPECT_TRUE(live.stream_queue.empty());
  EXPECT_TRUE(live.tail().empty());
  EXPECT_TRUE(live.drain().empty()) << "nothing is handed over twice";
}

// The end of a thinking stream, and the end of a run, leave no catch-up behind them: the next
// answer starts at a line a beat, with no re-entry guard.
TEST(LiveStream, EndingTheThinkingOrTheRunResetsCatchUp) {
  ManualClock clock;
  const auto in_catch_up = [&](LiveStream& live) {
    live.pace.catch_up = true;
    live.pace.calm_since = clock.now_monotonic();
    live.pace.catch_up_ended_at = clock.now_monotonic() - 1s;
  };
  const auto reset = [](const LiveStream& live) {
    return !live.pace.catch_up && !live.pace.calm_since && !live.pace.catch_up_ended_at;
  };
  LiveStream live;
  live.start_run({.name = "alice", .display_name = "Alice", .color = "cyan"}, clock.now_monotonic());
  EXPECT_TRUE(live.pace.commit_tick_active);
  live.streaming_thinking = true;
  live.append("pondering\n");
  live.lay_out(clock.now_monotonic());
  in_catch_up(live);
  EXPECT_FALSE(live.end_thinking().empty());
  EXPECT_FALSE(live.streaming_thinking);
  EXPECT_TRUE(reset(live));

  live.retry_status = "Retrying (1/3, overloaded, 2s)...";
  in_catch_up(live);
  live.end_run();
  EXPECT_TRUE(reset(live));
  EXPECT_FALSE(live.run_started_at);
  EXPECT_FALSE(live.current_agent.display_name);
  EXPECT_FALSE(live.retry_status);
  EXPECT_FALSE(live.pace.commit_tick_active);
}

}  // namespace
}  // namespace zarn::tui::app
