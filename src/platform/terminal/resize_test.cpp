/*
 * Checks that a window-size signal reaches an event loop through a pollable descriptor, and that
 * the size is then read from the terminal itself. The tests set a size on the pty's leader side,
 * raise SIGWINCH by hand, and read the size back through a backend on the follower. They also
 * cover exclusive installation, return of the old signal handler, and the error for a descriptor
 * that is no terminal.
 */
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
#include <expected>
#include <vector>

#include "platform/fs/unique_fd.hpp"
#include "platform/terminal/pty_test_support.hpp"
#include "platform/terminal/terminal_backend.hpp"

namespace zarn::platform::terminal {
namespace {

using platform::fs::UniqueFd;

using test_support::open_pty;
using test_support::Pty;

// The zero timeout makes this a snapshot that never blocks; the POLLIN test is needed because poll
// also returns 1 for a hangup or an error alone.
bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

// The size as the inline terminal reads it: through a backend on the descriptor.
std::expected<ScreenSize, TerminalError> screen_size_of(int fd) {
  TerminalInput unread;
  return FdBackend(fd, unread).screen_size();
}

// A failed ASSERT here returns from this helper only, so the calling test goes on with the old
// size.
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
  // With 300x100, three signals come before one consume(), which must clear them all; 65535 is the
  // largest value a winsize field holds.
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
    const auto size = screen_size_of(pty.follower.get());
    ASSERT_TRUE(size.has_value()) << size.error().message();
    EXPECT_EQ(*size, (ScreenSize{c.columns, c.rows}));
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
    // The listener must survive the move: the signal raised next has to show on the new object's
    // descriptor.
    ResizeSignal moved = std::move(*first);
    ASSERT_EQ(::raise(SIGWINCH), 0);
    EXPECT_TRUE(readable(moved.fd()));
  }
  struct sigaction after {};
  ASSERT_EQ(::sigaction(SIGWINCH, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  // Installing succeeds again only if the block's end also released the single slot.
  auto again = ResizeSignal::install();
  EXPECT_TRUE(again.has_value());
}

TEST(FdBackend, ReadsNoScreenSizeOffWhatIsNoTerminal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const UniqueFd read_end(fds[0]);
  const UniqueFd write_end(fds[1]);
  const auto size = screen_size_of(read_end.get());
  ASSERT_FALSE(size.has_value());
  EXPECT_EQ(size.error().error_number(), ENOTTY);
}

}  // namespace
}  // namespace zarn::platform::terminal
