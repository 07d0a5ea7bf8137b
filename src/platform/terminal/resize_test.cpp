#include "platform/terminal/resize.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/fs/unique_fd.hpp"
#include "platform/terminal/pty_test_support.hpp"

namespace zarn::platform::terminal {
namespace {

using platform::fs::UniqueFd;

using test_support::open_pty;
using test_support::Pty;

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

void set_size(int fd, std::uint16_t columns, std::uint16_t rows) {
  winsize size{};
  size.ws_col = columns;
  size.ws_row = rows;
  ASSERT_EQ(::ioctl(fd, TIOCSWINSZ, &size), 0) << std::strerror(errno);
}

TEST(ResizeSignal, ResizeMakesTheFdReadableAndTheNewSizeReadsBack) {
  struct Case {
    std::uint16_t columns;
    std::uint16_t rows;
    int signals;  // SIGWINCHs before the loop looks
  };
  const Case kCases[] = {
      {80, 24, 1}, {120, 40, 1}, {1, 1, 1}, {300, 100, 3}, {65535, 65535, 1},
  };
  const Pty pty = open_pty();
  ASSERT_TRUE(pty.follower.valid());
  auto resizes = ResizeSignal::install();
  ASSERT_TRUE(resizes.has_value()) << resizes.error().message();
  EXPECT_FALSE(readable(resizes->fd()));
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.columns << "x" << c.rows);
    set_size(pty.leader.get(), c.columns, c.rows);
    // raise() runs the handler on this thread before it returns.
    for (int i = 0; i < c.signals; ++i) ASSERT_EQ(::raise(SIGWINCH), 0);
    EXPECT_TRUE(readable(resizes->fd()));
    EXPECT_TRUE(resizes->consume());
    EXPECT_FALSE(readable(resizes->fd()));
    EXPECT_FALSE(resizes->consume());
    const auto size = terminal_size(pty.follower.get());
    ASSERT_TRUE(size.has_value()) << size.error().message();
    EXPECT_EQ(*size, (TerminalSize{c.columns, c.rows}));
  }
}

TEST(ResizeSignal, OneListenerAtATimeAndTheHandlerGoesWithIt) {
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGWINCH, nullptr, &before), 0);
  {
    auto first = ResizeSignal::install();
    ASSERT_TRUE(first.has_value());
    const auto second = ResizeSignal::install();
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().error_number(), EBUSY);
    ResizeSignal moved = std::move(*first);
    ASSERT_EQ(::raise(SIGWINCH), 0);
    EXPECT_TRUE(readable(moved.fd()));
  }
  struct sigaction after {};
  ASSERT_EQ(::sigaction(SIGWINCH, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  auto again = ResizeSignal::install();
  EXPECT_TRUE(again.has_value());
}

TEST(ViewportTopAfterResize, CountsBackFromTheCursorOverTheRewrappedRows) {
  struct Case {
    const char* name;
    std::uint16_t top;
    Position cursor;
    std::vector<std::uint16_t> widths;
    std::uint16_t cursor_row;
    std::uint16_t columns;
    int expected;
  };
  const Case kCases[] = {
      {"nothing moved", 15, {2, 17}, {40, 100, 3, 100, 50}, 17, 100, 15},
      {"ten scrollback rows pulled in", 15, {2, 17}, {40, 100, 3, 100, 50}, 27, 100, 25},
      {"the rule above the cursor wraps in two", 25, {2, 27}, {40, 100, 3, 100, 50}, 26, 60, 23},
      {"wider: nothing rewraps", 23, {2, 26}, {40, 60, 0, 3, 60}, 26, 100, 23},
      {"the cursor's own row wraps before it", 10, {70, 11}, {80, 80}, 11, 60, 8},
      {"a cursor past its row's end stays on it", 10, {70, 11}, {80, 5}, 11, 60, 9},
      {"a cursor at the end of a row as wide as the screen", 10, {60, 11}, {80, 60}, 11, 60, 9},
      {"a cursor at the end of a row twice as wide", 10, {120, 11}, {80, 120}, 12, 60, 9},
      {"hidden cursor on the top row", 5, {0, 5}, {100}, 9, 30, 9},
      {"the viewport's first rows pushed off the screen", 0, {2, 2}, {100, 100, 3}, 1, 50, -3},
      {"a cursor left above the viewport", 10, {0, 8}, {100}, 8, 50, 10},
      {"a screen of no columns counts as one", 0, {0, 1}, {3}, 5, 0, 2},
  };
  for (const Case& c : kCases) {
    const int top = viewport_top_after_resize({c.top, c.cursor, c.widths}, c.cursor_row, c.columns);
    EXPECT_EQ(top, c.expected) << c.name;
  }
}

TEST(TerminalSize, FailsOnWhatIsNoTerminal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const UniqueFd read_end(fds[0]);
  const UniqueFd write_end(fds[1]);
  const auto size = terminal_size(read_end.get());
  ASSERT_FALSE(size.has_value());
  EXPECT_EQ(size.error().error_number(), ENOTTY);
}

}  // namespace
}  // namespace zarn::platform::terminal
