#include "platform/terminal/held_terminal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/terminal/escapes.hpp"
#include "platform/terminal/output_queue.hpp"
#include "platform/terminal/pty_test_support.hpp"
#include "platform/terminal/restore.hpp"

// Job control needs a session with the pty as its controlling terminal, a shell in its leader and
// the holder in a process group of its own: each case runs in a forked session whose leader plays
// the shell (giving out the terminal, stopping and continuing the holder) and sends back what went
// wrong as text.
namespace zarn::platform::terminal {
namespace {

using namespace std::chrono_literals;
using test_support::open_pty;
using test_support::Pty;

struct Shell {
  int tty = -1;     // the controlling terminal
  int leader = -1;  // the pty's other side: what the holder wrote
  pid_t holder = -1;
  int holding = -1;  // a byte arrives once the holder holds the terminal
  int release = -1;  // a byte tells the holder to let go and exit
  std::string seen;  // what was read from `leader` so far
  std::string failures;

  void fail(std::string_view what) { failures.append(what).append("\n"); }

  termios settings() const {
    termios now{};
    ::tcgetattr(tty, &now);
    return now;
  }
  bool raw() const { return (settings().c_lflag & (ICANON | ISIG)) == 0; }

  // Reads the holder's output until `needle` has come after `from`; false after `timeout`.
  bool wait_output(std::string_view needle, std::size_t from, std::chrono::milliseconds timeout = 3s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (seen.find(needle, from) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd entry{leader, POLLIN, 0};
      if (::poll(&entry, 1, 20) == 1) {
        char buffer[4096];
        const ssize_t n = ::read(leader, buffer, sizeof buffer);
        if (n > 0) seen.append(buffer, static_cast<std::size_t>(n));
      }
    }
    return true;
  }
  bool wait_raw(bool wanted) {
    for (int tries = 0; tries < 150 && raw() != wanted; ++tries) std::this_thread::sleep_for(20ms);
    return raw() == wanted;
  }
  // The signal that stopped the holder, or 0 when it did not stop within a few seconds.
  int wait_stop() {
    for (int tries = 0; tries < 300; ++tries) {
      int status = 0;
      const pid_t got = ::waitpid(holder, &status, WUNTRACED | WNOHANG);
      if (got == holder && WIFSTOPPED(status)) return WSTOPSIG(status);
      if (got == holder) return -1;
      std::this_thread::sleep_for(10ms);
    }
    return 0;
  }
  bool holds() {
    pollfd entry{holding, POLLIN, 0};
    char byte;
    return ::poll(&entry, 1, 3000) == 1 && ::read(holding, &byte, 1) == 1;
  }
  void give_terminal(pid_t group) { ::tcsetpgrp(tty, group); }
  // Takes in what came meanwhile, once the holder has had time to write it; the end of `seen`.
  std::size_t settled() {
    std::this_thread::sleep_for(300ms);
    seen += test_support::drain(leader);
    return seen.size();
  }
  // The holder lets go, as at a session's end.
  int end_holder() {
    (void)!::write(release, "q", 1);
    int status = 0;
    ::waitpid(holder, &status, 0);
    return status;
  }
};

// Starts the holder: in its own group, with `prepare` run first, it holds the terminal (with the
// session's modes on when `modes`), tells so and waits to be let go.
void start_holder(Shell& shell, bool modes, const std::function<void()>& prepare) {
  int holding[2];
  int release[2];
  if (::pipe(holding) != 0 || ::pipe(release) != 0) return shell.fail("no pipes");
  shell.holder = ::fork();
  if (shell.holder == 0) {
    ::setpgid(0, 0);
    prepare();
    auto held = HeldTerminal::hold(shell.tty, shell.tty);
    if (!held || (modes && !(*held)->take_signal_keys()) || (modes && !(*held)->enter_session_modes())) ::_exit(3);
    (void)!::write(holding[1], "h", 1);
    char byte;
    while (::read(release[0], &byte, 1) < 0) {
    }
    held->reset();
    ::_exit(0);
  }
  ::setpgid(shell.holder, shell.holder);
  shell.holding = holding[0];
  shell.release = release[1];
}

std::string in_a_session(const Pty& pty, const std::function<void(Shell&)>& shell_does) {
  int report[2];
  if (::pipe(report) != 0) return "no pipe";
  const pid_t leader = ::fork();
  if (leader == 0) {
    ::close(report[0]);
    Shell shell;
    ::setsid();
    // The first terminal a session leader opens becomes its controlling terminal.
    shell.tty = ::open(::ptsname(pty.leader.get()), O_RDWR);
    shell.leader = pty.leader.get();
    // A shell takes the terminal back from the background.
    ::signal(SIGTTOU, SIG_IGN);
    if (shell.tty < 0) {
      shell.fail("no controlling terminal");
    } else {
      shell_does(shell);
    }
    if (shell.holder > 0) ::kill(shell.holder, SIGKILL);
    (void)!::write(report[1], shell.failures.data(), shell.failures.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string failures;
  char buffer[512];
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) failures.append(buffer, static_cast<std::size_t>(n));
  ::close(report[0]);
  ::waitpid(leader, nullptr, 0);
  return failures;
}

bool same(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag;
}

// Started in the background where the terminal lets a background job write and change its
// settings (SIGTTOU ignored, `stty -tostop`), the holder stops before touching the terminal, and
// holds it once the shell gives it the terminal and continues it.
void start_in_the_background(Shell& shell) {
  termios before = shell.settings();
  before.c_lflag &= ~static_cast<tcflag_t>(TOSTOP);
  ::tcsetattr(shell.tty, TCSANOW, &before);
  start_holder(shell, /*modes=*/true, [] { ::signal(SIGTTOU, SIG_IGN); });
  if (const int stop = shell.wait_stop(); stop != SIGTTIN) return shell.fail("not stopped by SIGTTIN");
  if (!same(shell.settings(), before)) shell.fail("the settings changed in the background");
  std::this_thread::sleep_for(200ms);
  if (!test_support::drain(shell.leader).empty()) shell.fail("it wrote in the background");

  shell.give_terminal(shell.holder);
  ::kill(shell.holder, SIGCONT);
  if (!shell.holds()) return shell.fail("it does not hold the terminal in the foreground");
  if (!shell.raw()) shell.fail("not raw in the foreground");
  if (!shell.wait_output(escapes::kBracketedPasteOn, 0)) shell.fail("no session modes");
  if (shell.end_holder() != 0) shell.fail("the holder failed");
  if (!same(shell.settings(), before)) shell.fail("the settings were not put back");
}

TEST(HeldTerminal, StartedInTheBackgroundWaitsForTheForeground) {
  const Pty pty = open_pty();
  ASSERT_TRUE(pty.leader.valid());
  EXPECT_EQ(in_a_session(pty, start_in_the_background), "");
}

// Keys typed before the holder took the terminal reach it in one read: stamped a person's pace
// apart, not as one instant, so that the session takes them as typed and their Enter sends.
void typed_ahead(Shell& shell) {
  // Typed while the shell still ran the command before; the line discipline holds them.
  (void)!::write(shell.leader, "hi\r", 3);
  std::this_thread::sleep_for(100ms);
  shell.holder = ::fork();
  if (shell.holder == 0) {
    ::setpgid(0, 0);
    auto held = HeldTerminal::hold(shell.tty, shell.tty);
    if (!held) ::_exit(3);
    const auto& pending = (*held)->input.pending;
    if (pending.size() != 3 || pending[2].event != InputEvent(key_event(Key::Enter))) ::_exit(4);
    for (std::size_t i = 1; i < pending.size(); ++i) {
      if (pending[i].at - pending[i - 1].at < 20ms) ::_exit(5);
    }
    held->reset();
    ::_exit(0);
  }
  ::setpgid(shell.holder, shell.holder);
  shell.give_terminal(shell.holder);
  int status = 0;
  ::waitpid(shell.holder, &status, 0);
  shell.give_terminal(::getpgrp());
  shell.holder = -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    shell.fail("the keys typed ahead were not taken apart (exit " + std::to_string(WEXITSTATUS(status)) + ")");
  }
}

TEST(HeldTerminal, KeysTypedAheadAreTakenAsTyped) {
  const Pty pty = open_pty();
  ASSERT_TRUE(pty.leader.valid());
  EXPECT_EQ(in_a_session(pty, typed_ahead), "");
}

// A stop by SIGTSTP gives the shell its settings and puts the session's modes off; the continue
// in the foreground takes both back. Continued in the background, the holder stops again untouched.
// A stop that it cannot see (SIGSTOP) leaves its modes on: the continue sets the keyboard's flags
// again rather than pushing more, and makes the terminal raw again over the shell's settings.
void stop_and_continue(Shell& shell) {
  const termios before = shell.settings();
  start_holder(shell, /*modes=*/true, [] {});
  shell.give_terminal(shell.holder);
  ::kill(shell.holder, SIGCONT);  // in case it stopped before it had the terminal
  if (!shell.holds() || !shell.raw()) return shell.fail("not held");
  if (!shell.wait_output(joined({escapes::kBracketedPasteOn, escapes::kPushKeyboardFlags}), 0)) {
    shell.fail("no session modes");
  }

  std::size_t from = shell.settled();
  ::kill(shell.holder, SIGTSTP);
  if (shell.wait_stop() != SIGTSTP) return shell.fail("not stopped by SIGTSTP");
  shell.give_terminal(::getpgrp());
  if (!same(shell.settings(), before)) shell.fail("the shell's settings were not given back");
  if (!shell.wait_output(kSessionModesOff, from)) shell.fail("the modes were not put off");

  ::kill(shell.holder, SIGCONT);  // as `bg`
  if (shell.wait_stop() != SIGTTIN) shell.fail("continued in the background, it did not stop again");
  if (!same(shell.settings(), before)) shell.fail("the settings changed in the background");

  from = shell.seen.size();
  shell.give_terminal(shell.holder);  // as `fg`
  ::kill(shell.holder, SIGCONT);
  if (!shell.wait_raw(true)) shell.fail("not raw again after fg");
  if (!shell.wait_output(escapes::kPushKeyboardFlags, from)) shell.fail("the keyboard's flags were not pushed again");

  from = shell.settled();
  ::kill(shell.holder, SIGSTOP);
  if (shell.wait_stop() != SIGSTOP) return shell.fail("not stopped by SIGSTOP");
  ::tcsetattr(shell.tty, TCSANOW, &before);
  ::kill(shell.holder, SIGCONT);
  if (!shell.wait_raw(true)) shell.fail("not raw again after a SIGSTOP");
  if (!shell.wait_output(joined({escapes::kBracketedPasteOn, "\x1b[=3;1u"}), from)) {
    shell.fail("the modes were not set again");
  }
  shell.settled();
  if (shell.seen.find(escapes::kPushKeyboardFlags, from) != std::string::npos) {
    shell.fail("the keyboard's flags were pushed once more");
  }
  if (shell.end_holder() != 0) shell.fail("the holder failed");
  if (!same(shell.settings(), before)) shell.fail("the settings were not put back");
}

TEST(HeldTerminal, EveryContinuePutsTheSessionsModeBack) {
#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer takes every signal into a handler of its own, so a stop by the default
  // action of SIGTSTP raised from the program never stops it there.
  GTEST_SKIP() << "a default-action SIGTSTP does not stop a program under the thread sanitizer";
#endif
  const Pty pty = open_pty();
  ASSERT_TRUE(pty.leader.valid());
  EXPECT_EQ(in_a_session(pty, stop_and_continue), "");
}

}  // namespace
}  // namespace zarn::platform::terminal
