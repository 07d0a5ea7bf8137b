/*
 * Switches the follower side of a pseudo-terminal in and out of raw mode and reads its settings
 * back from the descriptor, so the checks see what the terminal really has. The leader side plays
 * the keyboard. A pipe stands in for a descriptor that is no terminal.
 */
#include "platform/terminal/raw_mode.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/fs/unique_fd.hpp"
#include "platform/terminal/pty_test_support.hpp"

namespace zarn::platform::terminal {
namespace {

using platform::fs::UniqueFd;

using test_support::open_pty;
using test_support::Pty;

termios settings_of(int fd) {
  termios t{};
  // A fatal assertion needs a function returning void, so a failure here is recorded and the test
  // goes on.
  EXPECT_EQ(::tcgetattr(fd, &t), 0) << std::strerror(errno);
  return t;
}

bool same_settings(const termios& a, const termios& b) {
  // Field by field, with the line speeds left out.
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

bool is_raw(const termios& t) {
  return (t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) == 0 && (t.c_iflag & (ICRNL | IXON)) == 0 &&
         (t.c_oflag & OPOST) == 0 && t.c_cc[VMIN] == 1 && t.c_cc[VTIME] == 0;
}

TEST(RawMode, EntersAndLeaves) {
  const Pty pty = open_pty();
  ASSERT_TRUE(pty.follower.valid());
  const termios before = settings_of(pty.follower.get());
  // Were the terminal raw from the start, the later checks would prove nothing.
  ASSERT_FALSE(is_raw(before));

  auto raw = RawMode::enter(pty.follower.get());
  ASSERT_TRUE(raw.has_value()) << raw.error().message();
  EXPECT_TRUE(raw->active());
  EXPECT_TRUE(is_raw(settings_of(pty.follower.get())));
  EXPECT_TRUE(same_settings(raw->original(), before));

  ASSERT_TRUE(raw->leave().has_value());
  EXPECT_FALSE(raw->active());
  EXPECT_TRUE(same_settings(settings_of(pty.follower.get()), before));
  // A second leave finds the descriptor already given up and succeeds without touching the
  // terminal.
  EXPECT_TRUE(raw->leave().has_value());
}

TEST(RawMode, GuardRestoresOnceWhenMoved) {
  const Pty pty = open_pty();
  ASSERT_TRUE(pty.follower.valid());
  const termios before = settings_of(pty.follower.get());
  {
    auto raw = RawMode::enter(pty.follower.get());
    ASSERT_TRUE(raw.has_value()) << raw.error().message();
    RawMode moved = std::move(*raw);
    EXPECT_FALSE(raw->active());
    EXPECT_TRUE(moved.active());
    EXPECT_TRUE(is_raw(settings_of(pty.follower.get())));
  }
  // Only the moved-to guard still holds the descriptor, so its destructor restores and the
  // moved-from one does nothing.
  EXPECT_TRUE(same_settings(settings_of(pty.follower.get()), before));
}

TEST(RawMode, KeysArriveUntranslated) {
  const Pty pty = open_pty();
  ASSERT_TRUE(pty.follower.valid());
  auto raw = RawMode::enter(pty.follower.get());
  ASSERT_TRUE(raw.has_value()) << raw.error().message();

  // Enter, Ctrl+C and the Up key, five bytes; ordinary settings would turn the first into a
  // newline and the second into a signal.
  const std::string typed = "\r\x03\x1b[A";
  ASSERT_EQ(platform::fs::write_all(pty.leader.get(), typed), 0);
  std::string got;
  // One byte satisfies a raw read, so the text may come in several parts.
  while (got.size() < typed.size()) {
    pollfd p{pty.follower.get(), POLLIN, 0};
    // Only a guard against hanging on a broken pty; the bytes are there at once.
    ASSERT_EQ(::poll(&p, 1, 10'000), 1);
    char buf[16];
    const ssize_t n = ::read(pty.follower.get(), buf, sizeof buf);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, typed);
}

TEST(RawMode, RefusesWhatIsNoTerminal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const UniqueFd read_end(fds[0]);
  const UniqueFd write_end(fds[1]);
  // A pipe has no foreground group to ask for, so enter does not wait and fails on reading the
  // settings.
  const auto raw = RawMode::enter(read_end.get());
  ASSERT_FALSE(raw.has_value());
  EXPECT_EQ(raw.error().error_number(), ENOTTY);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(raw.error().message().rfind("cannot read the terminal settings: ", 0), 0u)
      << raw.error().message();
}

}  // namespace
}  // namespace zarn::platform::terminal
