#include "tui/app/stream_tail.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tui/app/agent_events.hpp"
#include "tui/app/app_test_support.hpp"
#include "tui/app/commit_tick.hpp"
#include "tui/app/draw_test_support.hpp"

namespace zarn::tui::app {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class StreamTailTest : public ::testing::Test, protected test_support::SessionFixture {
 protected:
  StreamTailTest() {
    seat("alice", {});
    open();
    app().live.run_started_at = clock().now_monotonic();
  }
  // A delta, then the commit tick that lays it out.
  void text(std::string_view delta) {
    sink_.on_text(run_, delta);
    tick_once();
  }
  void tick_once() {
    clock().advance(16ms);
    commit_tick(app());
  }
  std::vector<std::string> tail(std::uint16_t width = 80, std::uint16_t height = 24) {
    std::vector<std::string> out;
    for (const auto& row : stream_tail_rows(app(), {width, height}, viewport_height(app(), width))) out.push_back(row.text());
    return out;
  }
  std::uint16_t drawn_height() {
    EXPECT_TRUE(draw_app(app(), terminal()));
    return terminal().viewport_area().height;
  }

  const core::meeting::RunContext run_{.agent_name = "alice", .whisper_targets = std::nullopt};
  AppSink sink_{app()};
};

TEST_F(StreamTailTest, TheUnfinishedLineIsShownUntilItsCommit) {
  const std::uint16_t idle = drawn_height();
  text("Hello wor");
  EXPECT_EQ(tail(), std::vector<std::string>{"  Hello wor"});
  EXPECT_EQ(drawn_height(), idle + 1);
  // Only changed cells are written, and a space is no change.
  EXPECT_THAT(screen(), HasSubstr("Hellowor\u25CF")) << "drawn at the viewport's top, above the status line";

  text("ld\n\nNe");
  // The empty line before the next block is written with that block.
  EXPECT_EQ(tail(), (std::vector<std::string>{"  ", "  Ne"})) << "the committed line left the tail";
  // The viewport is drawn again below it.
  EXPECT_THAT(screen(), StartsWith("  Hello world\n")) << "and went to the scrollback as before";

  text("xt\n");
  EXPECT_TRUE(tail().empty());
  EXPECT_EQ(drawn_height(), idle);
}

TEST_F(StreamTailTest, LastRowsAtTheWidthAsTheScrollbackWillShowThem) {
  text("**bold** and a long paragraph that goes on and on");
  // Indented like the commit tick writes it, then wrapped at 20 columns.
  EXPECT_EQ(tail(20), (std::vector<std::string>{"  bold and a long pa", "ragraph that goes on", " and on"}));
  // A 20-row screen allows a viewport of 10; the status line and the input box take 5.
  EXPECT_EQ(tail(8, 20), (std::vector<std::string>{"nd a lon", "g paragr", "aph that", " goes on", " and on"}));
}

TEST_F(StreamTailTest, AHeldBackTableShowsAsItWouldBeWritten) {
  text("Intro\n\n| a | bb |\n|---|---|\n| ccc | d |\n");
  EXPECT_EQ(tail(), (std::vector<std::string>{"  ", "  +-----+----+", "  | a   | bb |", "  +-----+----+", "  | ccc | d  |",
                                              "  +-----+----+"}));
}

TEST_F(StreamTailTest, ThinkingIsDimmedAndNothingShowsWithoutAStream) {
  EXPECT_TRUE(tail().empty());
  sink_.on_thinking(run_, "pondering");
  tick_once();
  const auto rows = stream_tail_rows(app(), {80, 24}, viewport_height(app(), 80));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text(), "  pondering");
  EXPECT_EQ(rows[0].spans.back().style.fg, render::TermColor::DarkGray);
}

}  // namespace
}  // namespace zarn::tui::app
