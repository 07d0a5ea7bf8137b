#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/runtime/notify.hpp"
#include "platform/terminal/raw_mode.hpp"
#include "platform/terminal/terminal_error.hpp"
#include "platform/terminal/terminal_input.hpp"

// The terminal held for a session from the moment one is known to start, before its
// configuration loads: raw mode on with the restore armed, and the keys read as they come, so
// that keys typed during a slow start keep when they were typed (an Enter typed a moment after
// the text still sends it; a paste stays one paste). Until the session takes it, Ctrl+C is still a
// signal, as before any session, and left untaken it puts the terminal back as it found it.
//
// A process started in the background holds nothing before it is in the foreground (see
// wait_for_foreground). The hold lasts over stops: a stop (SIGTSTP) gives the shell its settings
// and modes back first, and every continue (SIGCONT, whoever stopped the process) waits for the
// foreground again and puts raw mode and the session's modes back, with no update of the session
// between the continue and them.
//
//   auto held = HeldTerminal::hold(STDIN_FILENO, STDOUT_FILENO);   // before the configuration
//   ... the session: held->take_signal_keys(); held->enter_session_modes(); held->input.reader ...
//   held->stop_reading(); restore_terminal(); held.reset();   // at its end
namespace zarn::platform::terminal {

class HeldTerminal {
 public:
  // Keys typed before raw mode went through the line discipline, which turned each Enter into a
  // line feed; they are taken first, their Enters given back. One at a time per process.
  [[nodiscard]] static std::expected<std::unique_ptr<HeldTerminal>, TerminalError> hold(int tty_fd, int output_fd);
  ~HeldTerminal();
  HeldTerminal(const HeldTerminal&) = delete;
  HeldTerminal& operator=(const HeldTerminal&) = delete;

  // The session takes Ctrl+C and the other signal keys as keys from here on.
  [[nodiscard]] std::expected<void, TerminalError> take_signal_keys();
  // Bracketed paste and the keyboard's modes on, written now; the restore puts them off.
  [[nodiscard]] std::expected<void, TerminalError> enter_session_modes();
  TerminalInput input;
  // The reader ends: keys typed from here on are the shell's.
  void stop_reading();

 private:
  HeldTerminal(int tty_fd, int output_fd, RawMode raw, runtime::Notify stop_watching)
      : tty_fd_(tty_fd), output_fd_(output_fd), raw_(std::move(raw)), stop_watching_(std::move(stop_watching)) {}
  void watch_stops();
  void stop_here();
  void take_back();
  // With stdout_lock() and mutex_ held: waits for the foreground and puts the modes back.
  void take_back_held();

  int tty_fd_;
  int output_fd_;
  // raw_ and the modes, between the session and the watcher; taken after stdout_lock().
  std::mutex mutex_;
  std::optional<RawMode> raw_;
  bool session_modes_ = false;
  bool modes_lent_ = false;  // put off by a stop, to be pushed again
  runtime::Notify stop_watching_;
  std::thread watcher_;
};

}  // namespace zarn::platform::terminal
