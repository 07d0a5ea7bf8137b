#include "platform/terminal/cursor_query.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fs/unique_fd.hpp"
#include "platform/terminal/pty_test_support.hpp"
#include "platform/terminal/raw_mode.hpp"
#include "platform/terminal/terminal_backend.hpp"

namespace zarn::platform::terminal {
namespace {

using namespace std::chrono_literals;
using platform::fs::UniqueFd;

using test_support::open_pty;
using test_support::Pty;
using test_support::drain;

// Input waiting on the terminal shows up on the follower only once the line discipline has
// moved it over; poll until it is there so the query sees it on its first read.
void type_on(const Pty& pty, std::string_view bytes) {
  if (bytes.empty()) return;
  ASSERT_EQ(platform::fs::write_all(pty.leader.get(), bytes), 0);
  pollfd p{pty.follower.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, -1), 1);
}

struct Case {
  const char* name;
  std::string terminal_sends;  // ahead of the query: the answer and keys typed around it
  std::chrono::milliseconds timeout;
  std::optional<CursorPositionEvent> position;
  std::vector<InputEvent> typed;
  bool parser_idle_after;
};

TEST(CursorQuery, AnswerIsTakenAndTypedKeysAreKept) {
  const Case kCases[] = {
      {"answer alone", "\x1b[12;34R", 1000ms, CursorPositionEvent{12, 34}, {}, true},
      {"keys before the answer", "ab\x1b[5;7R", 1000ms, CursorPositionEvent{5, 7}, {char_event('a'), char_event('b')}, true},
      {"key after the answer", "\x1b[3;4Rx", 1000ms, CursorPositionEvent{3, 4}, {char_event('x')}, true},
      {"arrow before the answer", "\x1b[A\x1b[1;1R", 1000ms, CursorPositionEvent{1, 1}, {key_event(Key::Up)}, true},
      {"no answer in time", "hi", 0ms, std::nullopt, {char_event('h'), char_event('i')}, true},
      {"nothing at all", "", 0ms, std::nullopt, {}, true},
      {"answer cut by the time-out", "\x1b[9;", 0ms, std::nullopt, {}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Pty pty = open_pty();
    ASSERT_TRUE(pty.follower.valid());
    auto raw = RawMode::enter(pty.follower.get());
    ASSERT_TRUE(raw.has_value());
    type_on(pty, c.terminal_sends);

    platform::runtime::ManualClock clock;
    InputParser parser;
    const auto asked = query_cursor_position(pty.follower.get(), pty.follower.get(), parser, clock, c.timeout);
    ASSERT_TRUE(asked.has_value()) << asked.error().message();
    EXPECT_EQ(asked->position, c.position);
    EXPECT_EQ(asked->typed, c.typed);
    EXPECT_EQ(parser.idle(), c.parser_idle_after);
    EXPECT_EQ(drain(pty.leader.get()), "\x1b[6n");
  }
}

TEST(CursorQuery, AnAnswerCutByTheTimeOutIsFinishedByTheNextRead) {
  const Pty pty = open_pty();
  ASSERT_TRUE(pty.follower.valid());
  auto raw = RawMode::enter(pty.follower.get());
  ASSERT_TRUE(raw.has_value());
  type_on(pty, "\x1b[9;");
  platform::runtime::ManualClock clock;
  InputParser parser;
  const auto asked = query_cursor_position(pty.follower.get(), pty.follower.get(), parser, clock, 0ms);
  ASSERT_TRUE(asked.has_value());
  EXPECT_FALSE(asked->position);
  const std::vector<InputEvent> rest = parser.feed("9R", clock.now_monotonic());
  EXPECT_EQ(rest, (std::vector<InputEvent>{CursorPositionEvent{9, 9}}));
}

// The inline terminal asks through its backend: "xy" typed around the answer waits in the
// shared input for the main loop, and the 1-based answer becomes a 0-based position.
TEST(FdBackend, KeepsWhatWasTypedAroundTheCursorAnswer) {
  const Pty pty = open_pty();
  ASSERT_TRUE(pty.follower.valid());
  auto raw = RawMode::enter(pty.follower.get());
  ASSERT_TRUE(raw.has_value());
  type_on(pty, "x\x1b[30;1Ry");
  TerminalInput input;
  FdBackend backend(pty.follower.get(), pty.follower.get(), input);
  const auto position = backend.cursor_position();
  ASSERT_TRUE(position.has_value()) << position.error().message();
  EXPECT_EQ(*position, (Position{0, 29}));
  EXPECT_EQ(std::vector<InputEvent>(input.pending.begin(), input.pending.end()),
            (std::vector<InputEvent>{char_event('x'), char_event('y')}));

  type_on(pty, "z");
  FdBackend impatient(pty.follower.get(), pty.follower.get(), input, 0ms);
  const auto unanswered = impatient.cursor_position();
  ASSERT_FALSE(unanswered.has_value());
  EXPECT_EQ(unanswered.error().error_number(), ETIMEDOUT);
  EXPECT_EQ(input.pending.size(), 3u);
}

TEST(CursorQuery, FailsWhenTheQueryCannotBeWritten) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  platform::runtime::ManualClock clock;
  InputParser parser;
  // Written to the read end of a pipe: EBADF.
  const auto asked = query_cursor_position(read_end.get(), read_end.get(), parser, clock, 0ms);
  ASSERT_FALSE(asked.has_value());
  EXPECT_EQ(asked.error().error_number(), EBADF);
}

}  // namespace
}  // namespace zarn::platform::terminal
