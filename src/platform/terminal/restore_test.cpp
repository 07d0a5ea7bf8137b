#include "platform/terminal/restore.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <thread>

#include "platform/process/live_groups.hpp"
#include "platform/terminal/pty_test_support.hpp"
#include "platform/runtime/guarded.hpp"
#include "platform/terminal/escapes.hpp"
#include "platform/terminal/output_queue.hpp"
#include "platform/terminal/raw_mode.hpp"

namespace zarn::platform::terminal {
namespace {


using test_support::open_pty;
using test_support::Pty;
using test_support::drain;

std::size_t count_of(const std::string& haystack, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size())) ++count;
  return count;
}

constexpr char kInRawMode = 'R';

// How the child holds the terminal before it ends: as the session does (armed with the session's
// bytes, then raw mode), or as the config prompts do, one after another.
enum class Holder { Session, SecondPrompt };

// Global only because an ending runs in a forked child that never returns.
std::optional<RestoredRawMode> g_prompt;
int g_tty = -1;

struct Ending {
  const char* name;
  Holder holder;
  void (*end)();
  bool by_signal;   // else a normal exit with status 0
  int signal_number;
  std::size_t restores;  // times the holder's restore bytes are written
};

[[noreturn]] void end_by(int signal_number) {
  ::raise(signal_number);
  ::_exit(100);
}
[[noreturn]] void end_by_sigterm() { end_by(SIGTERM); }
[[noreturn]] void end_by_sigsegv() { end_by(SIGSEGV); }
[[noreturn]] void end_by_sighup() { end_by(SIGHUP); }
[[noreturn]] void end_by_sigint() { end_by(SIGINT); }
[[noreturn]] void end_by_sigabrt() { end_by(SIGABRT); }
[[noreturn]] void end_by_sigquit() { end_by(SIGQUIT); }
[[noreturn]] void end_by_sigtrap() { end_by(SIGTRAP); }
[[noreturn]] void end_by_sigsys() { end_by(SIGSYS); }
[[noreturn]] void end_by_sigxcpu() { end_by(SIGXCPU); }
[[noreturn]] void end_by_sigxfsz() { end_by(SIGXFSZ); }
[[noreturn]] void end_by_sigpipe() { end_by(SIGPIPE); }
[[noreturn]] void end_by_sigusr1() { end_by(SIGUSR1); }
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
  end_by(SIGTERM);
}
[[noreturn]] void end_by_sigterm_after_the_prompt_left() {
  if (!g_prompt->leave()) ::_exit(101);
  end_by(SIGTERM);
}

// A sanitiser takes the overflow for its own report.
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
#define ZARN_TEST_STACK_OVERFLOW 1
// Deep enough to run into the guard page whatever the stack's size; the work after the call
// keeps it from becoming a loop.
int g_never = 0;
int recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth == g_never - 1) return 0;
  return recurse(depth + 1) + frame[0];
}
[[noreturn]] void end_by_stack_overflow() {
  ::_exit(recurse(0) == 0 ? 100 : 101);
}
[[noreturn]] void end_by_stack_overflow_on_a_guarded_thread() {
  std::thread([] { (void)runtime::run_guarded("overflow", [] { end_by_stack_overflow(); }); }).join();
  ::_exit(100);
}
#endif

const Ending kEndings[] = {
    {"SIGTERM", Holder::Session, end_by_sigterm, true, SIGTERM, 1},
    {"SIGSEGV", Holder::Session, end_by_sigsegv, true, SIGSEGV, 1},
    {"SIGHUP", Holder::Session, end_by_sighup, true, SIGHUP, 1},
    {"SIGINT", Holder::Session, end_by_sigint, true, SIGINT, 1},
    {"SIGABRT", Holder::Session, end_by_sigabrt, true, SIGABRT, 1},
    {"SIGTRAP", Holder::Session, end_by_sigtrap, true, SIGTRAP, 1},
    {"SIGSYS", Holder::Session, end_by_sigsys, true, SIGSYS, 1},
    {"SIGXCPU", Holder::Session, end_by_sigxcpu, true, SIGXCPU, 1},
    {"SIGXFSZ", Holder::Session, end_by_sigxfsz, true, SIGXFSZ, 1},
    {"SIGPIPE", Holder::Session, end_by_sigpipe, true, SIGPIPE, 1},
    {"SIGUSR1", Holder::Session, end_by_sigusr1, true, SIGUSR1, 1},
    {"std::terminate", Holder::Session, end_by_terminate, true, SIGABRT, 1},
    {"exception out of noexcept", Holder::Session, end_by_uncaught_exception, true, SIGABRT, 1},
    {"restore_terminal twice", Holder::Session, end_normally_restoring_twice, false, 0, 1},
    {"SIGTERM after restore_terminal", Holder::Session, end_by_sigterm_after_restore, true, SIGTERM, 1},
    {"SIGINT at the second prompt", Holder::SecondPrompt, end_by_sigint, true, SIGINT, 1},
    {"SIGTERM at the second prompt", Holder::SecondPrompt, end_by_sigterm, true, SIGTERM, 1},
    {"SIGQUIT at the second prompt", Holder::SecondPrompt, end_by_sigquit, true, SIGQUIT, 1},
    {"std::terminate at the second prompt", Holder::SecondPrompt, end_by_terminate, true, SIGABRT, 1},
    {"SIGTERM after the prompt left", Holder::SecondPrompt, end_by_sigterm_after_the_prompt_left, true, SIGTERM, 0},
#ifdef ZARN_TEST_STACK_OVERFLOW
    {"stack overflow", Holder::Session, end_by_stack_overflow, true, SIGSEGV, 1},
    {"stack overflow on a guarded thread", Holder::Session, end_by_stack_overflow_on_a_guarded_thread, true, SIGSEGV, 1},
#endif
};

std::string_view bytes_of(Holder holder) {
  return holder == Holder::Session ? kRestoreBytes : RestoredRawMode::kSignalBytes;
}

void hold(int tty, Holder holder) {
  if (holder == Holder::Session) {
    if (!arm_terminal_restore(tty, tty, kRestoreBytes)) ::_exit(102);
    static std::optional<RawMode> raw;
    auto entered = RawMode::enter(tty);
    if (!entered) ::_exit(103);
    raw = std::move(*entered);
    return;
  }
  {
    auto first = RestoredRawMode::enter(tty, tty);
    if (!first || !first->leave()) ::_exit(102);
  }
  auto second = RestoredRawMode::enter(tty, tty);
  if (!second) ::_exit(103);
  g_prompt.emplace(std::move(*second));
}

// The child does what a session or a prompt does: holds the terminal, says so, waits to be told
// to go on, then ends the given way. Only async-signal-safe calls and _exit after the fork,
// besides the holding itself.
[[noreturn]] void run_child(int tty, Holder holder, void (*end)(), void (*before_end)() = nullptr) {
  const int quiet = ::open("/dev/null", O_WRONLY);
  if (quiet >= 0) ::dup2(quiet, STDERR_FILENO);  // the default terminate handler's message
  const rlimit no_core{0, 0};
  (void)::setrlimit(RLIMIT_CORE, &no_core);  // most endings would dump one
  g_tty = tty;
  hold(tty, holder);
  if (::write(tty, &kInRawMode, 1) != 1) ::_exit(104);
  char go = 0;
  if (::read(tty, &go, 1) != 1) ::_exit(105);
  if (before_end != nullptr) before_end();
  end();
  ::_exit(106);
}

// What the other side of the pty saw of a child that held the terminal and ended.
struct Seen {
  int status = 0;
  termios before{};
  termios during{};
  termios after{};
  std::string written;
};

// Everything the leader side gives until `child` has ended, a little at a time, as a slow
// terminal takes it.
std::string read_slowly_until_exit(int leader, pid_t child, int& status) {
  std::string written;
  char buffer[4096];
  while (::waitpid(child, &status, WNOHANG) != child) {
    pollfd ready{leader, POLLIN, 0};
    if (::poll(&ready, 1, 2) == 1 && (ready.revents & POLLIN) != 0) {
      const ssize_t n = ::read(leader, buffer, sizeof buffer);
      if (n > 0) written.append(buffer, static_cast<std::size_t>(n));
    }
    ::usleep(2000);
  }
  return written;
}

// With `slowly`, the other side reads all along at a slow terminal's pace; else only at the end.
Seen run_ending(Holder holder, void (*end)(), void (*before_end)() = nullptr, bool slowly = false) {
  Seen seen;
  const Pty pty = open_pty();
  EXPECT_TRUE(pty.follower.valid());
  EXPECT_EQ(::tcgetattr(pty.follower.get(), &seen.before), 0);

  const pid_t child = ::fork();
  EXPECT_GE(child, 0) << std::strerror(errno);
  if (child == 0) run_child(pty.follower.get(), holder, end, before_end);

  char said = 0;
  EXPECT_EQ(::read(pty.leader.get(), &said, 1), 1);
  EXPECT_EQ(said, kInRawMode);
  EXPECT_EQ(::tcgetattr(pty.follower.get(), &seen.during), 0);
  EXPECT_EQ(::write(pty.leader.get(), "g", 1), 1);
  if (slowly) {
    seen.written = read_slowly_until_exit(pty.leader.get(), child, seen.status);
  } else {
    EXPECT_EQ(::waitpid(child, &seen.status, 0), child);
  }
  EXPECT_EQ(::tcgetattr(pty.follower.get(), &seen.after), 0);
  seen.written += drain(pty.leader.get());
  return seen;
}

TEST(TerminalRestore, PutsTheTerminalBackHoweverTheProcessEnds) {
  for (const Ending& ending : kEndings) {
    SCOPED_TRACE(ending.name);
    const Seen seen = run_ending(ending.holder, ending.end);
    ASSERT_NE(seen.before.c_lflag & ICANON, 0u);
    ASSERT_NE(seen.before.c_lflag & ECHO, 0u);
    EXPECT_EQ(seen.during.c_lflag & (ICANON | ECHO), 0u);
    if (ending.by_signal) {
      ASSERT_TRUE(WIFSIGNALED(seen.status)) << "status " << seen.status;
      EXPECT_EQ(WTERMSIG(seen.status), ending.signal_number);
    } else {
      ASSERT_TRUE(WIFEXITED(seen.status)) << "status " << seen.status;
      EXPECT_EQ(WEXITSTATUS(seen.status), 0);
    }
    EXPECT_NE(seen.after.c_lflag & ICANON, 0u);
    EXPECT_NE(seen.after.c_lflag & ECHO, 0u);
    EXPECT_EQ(seen.after.c_lflag, seen.before.c_lflag);
    EXPECT_EQ(seen.after.c_iflag, seen.before.c_iflag);
    EXPECT_EQ(seen.after.c_oflag, seen.before.c_oflag);
    EXPECT_EQ(count_of(seen.written, bytes_of(ending.holder)), ending.restores) << seen.written;
  }
}

void note_row_12() { note_viewport_end(12); }
void note_row_0() { note_viewport_end(0); }
void note_then_arm_again() {
  note_viewport_end(12);
  if (!arm_terminal_restore(g_tty, g_tty, kRestoreBytes)) ::_exit(107);
}
[[noreturn]] void end_by_restoring() {
  restore_terminal();
  ::_exit(0);
}

TEST(TerminalRestore, LeavesTheCursorBelowTheViewportAfterTheReset) {
  struct Case {
    const char* name;
    void (*before_end)();
    void (*end)();
    std::string_view after_the_reset;  // what follows the restore bytes, to the end
  };
  const Case cases[] = {
      {"a viewport ending above row 12, at a signal", note_row_12, end_by_sigterm, "\x1b[12;1H\r\n"},
      {"the same at the session's own teardown", note_row_12, end_by_restoring, "\x1b[12;1H\r\n"},
      {"an empty viewport on the top row", note_row_0, end_by_sigterm, "\x1b[H"},
      {"no viewport", nullptr, end_by_sigterm, ""},
      {"arming again forgets the viewport", note_then_arm_again, end_by_sigterm, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Seen seen = run_ending(Holder::Session, c.end, c.before_end);
    const auto at = seen.written.rfind(kRestoreBytes);
    ASSERT_NE(at, std::string::npos) << seen.written;
    EXPECT_EQ(seen.written.substr(at + kRestoreBytes.size()), c.after_the_reset);
  }
}

TEST(TerminalRestore, RestoreBytesUndoEverySessionMode) {
  const char* const kSequences[] = {"\x1b[?2026l", "\x1b[<1u", "\x1b[>4m", "\x1b[?2004l", "\x1b[0m", "\x1b[?7h", "\x1b[?25h"};
  for (const char* sequence : kSequences) EXPECT_NE(kRestoreBytes.find(sequence), std::string_view::npos) << sequence + 1;
  // The scroll region's reset homes the cursor: it is saved and put back around it.
  EXPECT_NE(kRestoreBytes.find("\x1b" "7\x1b[r\x1b" "8"), std::string_view::npos);
}

// An update of megabytes on its way to a terminal that reads slowly, as a long answer goes to the
// scrollback, and a child that takes its time to end, so that the process lives on a while after
// the restore (as with an MCP server that finishes its work first).
constexpr char kUpdateByte = 'x';
constexpr std::size_t kUpdatePiece = std::size_t{512} << 10;
constexpr std::size_t kUpdatePieces = 6;
void queue_a_large_update() {
  const pid_t slow = ::fork();
  if (slow == 0) {
    ::setpgid(0, 0);
    ::signal(SIGTERM, SIG_IGN);
    for (;;) ::pause();
  }
  ::setpgid(slow, slow);
  if (!process::remember_live_group(slow)) ::_exit(120);
  auto* queue = new OutputQueue(g_tty);  // left to the process's end, as the session's is
  const std::string piece(kUpdatePiece, kUpdateByte);
  if (queue->write({escapes::kBeginSynchronized, piece}) != 0) ::_exit(121);
  for (std::size_t i = 2; i < kUpdatePieces; ++i) {
    if (queue->write({piece}) != 0) ::_exit(122);
  }
  if (queue->write({piece, escapes::kEndSynchronized}) != 0) ::_exit(123);
  ::usleep(100'000);  // some of it is out
}

TEST(TerminalRestore, NothingOfAQueuedUpdateFollowsTheRestoreAndItsUpdateIsEnded) {
  struct Case {
    const char* name;
    void (*end)();
    int signal_number;
  };
  const Case cases[] = {
      {"SIGQUIT", end_by_sigquit, SIGQUIT},
      {"SIGUSR1", end_by_sigusr1, SIGUSR1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Seen seen = run_ending(Holder::Session, c.end, queue_a_large_update, true);
    ASSERT_TRUE(WIFSIGNALED(seen.status)) << "status " << seen.status;
    EXPECT_EQ(WTERMSIG(seen.status), c.signal_number);
    EXPECT_EQ(seen.after.c_lflag, seen.before.c_lflag);
    const auto restored = seen.written.find(kRestoreBytes);
    ASSERT_NE(restored, std::string::npos) << seen.written.size() << " bytes written";
    const std::string_view before = std::string_view(seen.written).substr(0, restored);
    const std::string_view after = std::string_view(seen.written).substr(restored + kRestoreBytes.size());
    const auto sent = static_cast<std::size_t>(std::ranges::count(before, kUpdateByte));
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, kUpdatePiece * kUpdatePieces) << "the signal came after the update";
    EXPECT_EQ(std::ranges::count(after, kUpdateByte), 0) << "of the update after the restore";
    EXPECT_EQ(count_of(seen.written, kRestoreBytes), 1u);
    const auto ended = seen.written.rfind(escapes::kEndSynchronized);
    EXPECT_TRUE(ended != std::string::npos && seen.written.rfind(escapes::kBeginSynchronized) < ended)
        << "a synchronized update is left open";
  }
}

// What a front door does with a signal to go: it saves (here: says so on the terminal) and then
// ends by the signal; or it hangs, and the deadline ends it.
constexpr std::string_view kSaved = "<saved>";
std::optional<ExitSignalListener> g_listener;
void listen_for_exit_signals() {
  auto listener = ExitSignalListener::listen();
  if (!listener) ::_exit(110);
  g_listener.emplace(std::move(*listener));
}
bool told_to_go() {
  pollfd told{g_listener->fd(), POLLIN, 0};
  return ::poll(&told, 1, 0) == 1;
}
[[noreturn]] void save_and_go() {
  if (!told_to_go()) ::_exit(111);
  if (::write(g_tty, kSaved.data(), kSaved.size()) != static_cast<ssize_t>(kSaved.size())) ::_exit(112);
  g_listener.reset();
  end_by_exit_signal();
  ::_exit(113);
}
[[noreturn]] void save_after_sigterm() {
  ::raise(SIGTERM);
  save_and_go();
}
[[noreturn]] void save_after_sighup_and_sigterm() {
  ::raise(SIGHUP);
  ::raise(SIGTERM);
  save_and_go();
}
[[noreturn]] void hang_after_sigterm() {
  ::raise(SIGTERM);
  for (;;) ::pause();
}

TEST(TerminalRestore, ASignalToGoWaitsForTheListenerThenEndsTheProcess) {
  struct Case {
    const char* name;
    void (*end)();
    int signal_number;  // the process ends by
    bool saved;
  };
  const Case cases[] = {
      {"SIGTERM, then the save", save_after_sigterm, SIGTERM, true},
      {"a second signal waits with the first", save_after_sighup_and_sigterm, SIGHUP, true},
      {"a listener that never leaves is ended by the deadline", hang_after_sigterm, SIGTERM, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Seen seen = run_ending(Holder::Session, c.end, listen_for_exit_signals);
    ASSERT_TRUE(WIFSIGNALED(seen.status)) << "status " << seen.status;
    EXPECT_EQ(WTERMSIG(seen.status), c.signal_number);
    EXPECT_EQ(seen.after.c_lflag, seen.before.c_lflag);
    EXPECT_EQ(count_of(seen.written, kRestoreBytes), 1u) << seen.written;
    const auto saved_at = seen.written.find(kSaved);
    EXPECT_EQ(saved_at != std::string::npos, c.saved) << seen.written;
    if (c.saved) {
      EXPECT_LT(saved_at, seen.written.find(kRestoreBytes)) << "the terminal is restored after the save";
    }
  }
}

}  // namespace
}  // namespace zarn::platform::terminal
