#include "platform/terminal/restore.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "platform/terminal/pty_test_support.hpp"
#include "platform/terminal/raw_mode.hpp"

namespace zarn::platform::terminal {
namespace {


using test_support::open_pty;
using test_support::Pty;

// Everything the other side has written so far; the child is gone, so nothing more comes.
std::string drain(int fd) {
  std::string out;
  char buffer[4096];
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

std::size_t count_of(const std::string& haystack, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size())) ++count;
  return count;
}

constexpr char kInRawMode = 'R';

struct Ending {
  const char* name;
  void (*end)();
  bool by_signal;   // else a normal exit with status 0
  int signal_number;
  std::size_t restores;  // times the restore bytes are written
};

[[noreturn]] void end_by_sigterm() {
  ::raise(SIGTERM);
  ::_exit(100);
}
[[noreturn]] void end_by_sigsegv() {
  ::raise(SIGSEGV);
  ::_exit(100);
}
[[noreturn]] void end_by_sighup() {
  ::raise(SIGHUP);
  ::_exit(100);
}
[[noreturn]] void end_by_sigint() {
  ::raise(SIGINT);
  ::_exit(100);
}
[[noreturn]] void end_by_sigabrt() {
  ::raise(SIGABRT);
  ::_exit(100);
}
[[noreturn]] void end_by_terminate() { std::terminate(); }
void throw_one() { throw 1; }
// Through a pointer the compiler cannot see into, as an exception from deep inside would come.
void (*volatile g_thrower)() = throw_one;
void call_without_exceptions() noexcept { g_thrower(); }
[[noreturn]] void end_by_uncaught_exception() {
  // An exception leaving a noexcept function ends in std::terminate.
  call_without_exceptions();
  ::_exit(100);
}
[[noreturn]] void end_normally_restoring_twice() {
  restore_terminal();
  restore_terminal();
  ::_exit(0);
}
[[noreturn]] void end_by_sigterm_after_restore() {
  restore_terminal();
  ::raise(SIGTERM);
  ::_exit(100);
}
[[noreturn]] void end_by_second_install() {
  termios t{};
  const bool refused = !install_terminal_restore(STDIN_FILENO, t).has_value();
  restore_terminal();
  ::_exit(refused ? 0 : 101);
}

const Ending kEndings[] = {
    {"SIGTERM", end_by_sigterm, true, SIGTERM, 1},
    {"SIGSEGV", end_by_sigsegv, true, SIGSEGV, 1},
    {"SIGHUP", end_by_sighup, true, SIGHUP, 1},
    {"SIGINT", end_by_sigint, true, SIGINT, 1},
    {"SIGABRT", end_by_sigabrt, true, SIGABRT, 1},
    {"std::terminate", end_by_terminate, true, SIGABRT, 1},
    {"exception out of noexcept", end_by_uncaught_exception, true, SIGABRT, 1},
    {"restore_terminal twice", end_normally_restoring_twice, false, 0, 1},
    {"SIGTERM after restore_terminal", end_by_sigterm_after_restore, true, SIGTERM, 1},
    {"second install refused", end_by_second_install, false, 0, 1},
};

// The child does what a session does: install, enter raw mode, say so, wait to be told to go
// on, then end the given way. Only async-signal-safe calls and _exit after the fork.
[[noreturn]] void run_child(int tty, const Ending& ending) {
  const int quiet = ::open("/dev/null", O_WRONLY);
  if (quiet >= 0) ::dup2(quiet, STDERR_FILENO);  // the default terminate handler's message
  if (!install_terminal_restore(tty)) ::_exit(102);
  auto raw = RawMode::enter(tty);
  if (!raw) ::_exit(103);
  if (::write(tty, &kInRawMode, 1) != 1) ::_exit(104);
  char go = 0;
  if (::read(tty, &go, 1) != 1) ::_exit(105);
  ending.end();
  ::_exit(106);
}

TEST(TerminalRestore, PutsTheTerminalBackHoweverTheProcessEnds) {
  for (const Ending& ending : kEndings) {
    SCOPED_TRACE(ending.name);
    const Pty pty = open_pty();
    ASSERT_TRUE(pty.follower.valid());
    termios before{};
    ASSERT_EQ(::tcgetattr(pty.follower.get(), &before), 0);
    ASSERT_NE(before.c_lflag & ICANON, 0u);
    ASSERT_NE(before.c_lflag & ECHO, 0u);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0) << std::strerror(errno);
    if (child == 0) run_child(pty.follower.get(), ending);

    char said = 0;
    ASSERT_EQ(::read(pty.leader.get(), &said, 1), 1);
    ASSERT_EQ(said, kInRawMode);
    termios during{};
    ASSERT_EQ(::tcgetattr(pty.follower.get(), &during), 0);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
    ASSERT_EQ(::write(pty.leader.get(), "g", 1), 1);

    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (ending.by_signal) {
      ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
      EXPECT_EQ(WTERMSIG(status), ending.signal_number);
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }

    termios after{};
    ASSERT_EQ(::tcgetattr(pty.follower.get(), &after), 0);
    EXPECT_NE(after.c_lflag & ICANON, 0u);
    EXPECT_NE(after.c_lflag & ECHO, 0u);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);

    const std::string written = drain(pty.leader.get());
    EXPECT_EQ(count_of(written, kRestoreBytes), ending.restores) << written;
  }
}

TEST(TerminalRestore, RestoreBytesUndoEverySessionMode) {
  const char* const kSequences[] = {"\x1b[<1u", "\x1b[?2004l", "\x1b[r", "\x1b[0m", "\x1b[?25h"};
  for (const char* sequence : kSequences) EXPECT_NE(kRestoreBytes.find(sequence), std::string_view::npos) << sequence + 1;
}

}  // namespace
}  // namespace zarn::platform::terminal
