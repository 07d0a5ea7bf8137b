#include "tui/app/commit_tick.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tui/app/app_test_support.hpp"
#include "tui/app/widgets/transcript_test_support.hpp"
#include "tui/render/transcript_rows.hpp"

namespace zarn::tui::app {
namespace {

using namespace std::chrono_literals;

class CommitTickTest : public ::testing::Test, protected test_support::SessionFixture {
 protected:
  CommitTickTest() {
    seat("alice", {});
    open();
    app().live.pace.commit_tick_active = true;
  }
  // `count` lines queued now, named from `first` on, as the stream hands them out.
  void queue(int count, int first = 1) {
    std::vector<render::StyledLine> lines;
    for (int i = first; i < first + count; ++i) {
      lines.push_back(render::indent_line(render::StyledLine{}.push("line " + std::to_string(i))));
    }
    render::enqueue_lines(app().live.stream_queue, std::move(lines), clock().now_monotonic());
  }
  // One tick after `step`; the number of lines it wrote.
  std::size_t tick(std::chrono::nanoseconds step = 16ms) {
    clock().advance(step);
    const std::size_t before = app().live.stream_queue.size();
    commit_tick(app());
    return before - app().live.stream_queue.size();
  }
};

TEST_F(CommitTickTest, OneLinePerTickUntilTheQueueFallsBehind) {
  queue(5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(tick(), 1u) << i;
  EXPECT_EQ(screen(), "  line 1\n  line 2\n  line 3\n  line 4\n  line 5\n");
  queue(8);  // a backlog of eight goes out at once
  EXPECT_EQ(tick(), 8u);
  EXPECT_TRUE(app().live.pace.catch_up);
  EXPECT_EQ(tick(), 0u);
  EXPECT_FALSE(app().live.pace.catch_up) << "an empty queue ends catch-up at once";
  EXPECT_FALSE(app().live.pace.catch_up_ended_at.has_value()) << "and does not stamp the end";
}

TEST_F(CommitTickTest, TheOldestLinesAgeDecides) {
  queue(2);
  EXPECT_EQ(tick(119'999'999ns), 1u);
  EXPECT_FALSE(app().live.pace.catch_up);
  app().live.stream_queue.clear();
  queue(2);
  EXPECT_EQ(tick(120ms), 2u);
  EXPECT_TRUE(app().live.pace.catch_up);
}

TEST_F(CommitTickTest, CatchUpEndsAfterACalmStretchAndIsHarderToReenter) {
  queue(10);
  EXPECT_EQ(tick(), 10u);  // catch-up
  queue(3);
  EXPECT_EQ(tick(), 3u);  // three lines are not calm
  EXPECT_FALSE(app().live.pace.calm_since.has_value());
  // Ticks each finding at most two young lines: calm, but catch-up holds for 250 ms from the
  // first of them (16 ticks of 16 ms reach 240 ms).
  for (int i = 0; i < 16; ++i) {
    queue(2);
    EXPECT_EQ(tick(), 2u) << i;
    ASSERT_TRUE(app().live.pace.catch_up) << i;
  }
  queue(2);
  EXPECT_EQ(tick(), 1u) << "the tick that leaves catch-up writes one line";
  EXPECT_FALSE(app().live.pace.catch_up);
  ASSERT_TRUE(app().live.pace.catch_up_ended_at.has_value());
  app().live.stream_queue.clear();

  // Within 250 ms of leaving, 20 lines go one per tick until the oldest has waited 300 ms: queued
  // 100 ms before, that is 12 ticks (292 ms); the 13th (308 ms) writes the rest.
  std::vector<render::StyledLine> backlog(20, render::StyledLine{}.push("late"));
  render::enqueue_lines(app().live.stream_queue, std::move(backlog), clock().now_monotonic() - 100ms);
  std::size_t ticks = 0;
  while (tick() == 1u) ++ticks;
  EXPECT_EQ(ticks, 12u);
  EXPECT_TRUE(app().live.pace.catch_up);
  EXPECT_TRUE(app().live.stream_queue.empty());
  app().live.stream_queue.clear();
  app().live.pace.catch_up = false;
  app().live.pace.catch_up_ended_at = clock().now_monotonic();
  queue(64);
  EXPECT_EQ(tick(), 64u) << "a backlog of 64 enters catch-up even right after it ended";
}

TEST_F(CommitTickTest, ThinkingIsDimAndTheTickStopsWhenIdleAndEmpty) {
  app().live.streaming_thinking = true;
  app().live.append("line 1\n");
  EXPECT_EQ(tick(), 0u) << "laid out and written at the same tick";
  EXPECT_TRUE(app().live.stream_queue.empty());
  ASSERT_EQ(TranscriptProbe::entries(app().transcript).size(), 1u);
  const auto& rows = TranscriptProbe::entries(app().transcript).front().rows;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text(), "  line 1");
  EXPECT_EQ(rows[0].spans.back().style.fg, render::TermColor::DarkGray);
  EXPECT_FALSE(app().live.pace.commit_tick_active) << "the queue is empty and no agent works";
}

}  // namespace
}  // namespace zarn::tui::app
