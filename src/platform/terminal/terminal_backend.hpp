#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/clock.hpp"
#include "platform/terminal/cell_buffer.hpp"
#include "platform/terminal/keys.hpp"
#include "platform/terminal/output_queue.hpp"
#include "platform/terminal/terminal_error.hpp"
#include "platform/terminal/terminal_input.hpp"

namespace zarn::platform::terminal {

struct ScreenSize {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool operator==(const ScreenSize&) const = default;
};

// Where the terminal showed the cursor and how large its screen was, at one moment.
struct ScreenState {
  Position cursor;
  ScreenSize size;
  bool operator==(const ScreenState&) const = default;
};

// What the terminal said of itself at the first look; empty where it said nothing.
struct TerminalIdentity {
  std::string version;    // the version report's text ("tmux 3.3a")
  std::string secondary;  // the secondary device attributes' parameters ("84;0;0")
  bool answers = false;   // it answered a question at all
  bool operator==(const TerminalIdentity&) const = default;
};

// The first look at a terminal: where the cursor is on what screen (absent when it did not tell)
// and what the terminal is.
struct FirstLook {
  std::optional<ScreenState> state;
  TerminalIdentity identity;
};

// Where the cursor stood, on what screen, when the terminal reached the start of the update
// whose check this answers.
struct CheckedUpdate {
  std::uint64_t check = 0;
  ScreenState state;
  bool operator==(const CheckedUpdate&) const = default;
};

// What the inline terminal needs of a terminal: its size, where the cursor is, and a way to send
// bytes. Each call of `write` carries one whole update.
class TerminalBackend {
 public:
  virtual ~TerminalBackend() = default;

  // Appends to `out` questions the terminal answers when it reaches them, never waited for:
  // where the cursor is and how large the screen is, at the start of an update. The check's id;
  // absent where none is asked (a terminal that answers no fence).
  virtual std::optional<std::uint64_t> append_update_check(std::string& /*out*/) { return std::nullopt; }
  // The checks answered since the last call, in the order they were asked.
  virtual std::vector<CheckedUpdate> take_update_checks() { return {}; }
  // The checks not answered yet are no longer wanted; their answers, if they come, are dropped.
  virtual void forget_update_checks() {}
  // Waits up to `timeout` for the answers to the checks still open, then forgets them: at the
  // session's end, so that none reaches the shell as typed text.
  virtual void await_update_checks(std::chrono::milliseconds /*timeout*/) {}

  // The size the system reports. A terminal may resize its screen some time before it reports
  // the new size, so this can lag behind what the screen is.
  [[nodiscard]] virtual std::expected<ScreenSize, TerminalError> screen_size() = 0;
  // Asks the terminal itself where the cursor is and how large the screen is, in one write that
  // carries `then` after the questions, so that both answers describe the screen `then` is
  // applied to. An unanswered question is an error (ETIMEDOUT); `then` was sent all the same.
  [[nodiscard]] virtual std::expected<ScreenState, TerminalError> locate(std::string_view then) = 0;
  // As locate, and asks the terminal what it is with the same write. Fails only when it cannot
  // write.
  [[nodiscard]] virtual std::expected<FirstLook, TerminalError> identify() = 0;
  [[nodiscard]] virtual std::expected<void, TerminalError> write(std::string_view bytes) = 0;
  // One update in three pieces, as write would send them joined; a terminal on a descriptor
  // takes them as they are, so that an update of megabytes is not copied to be joined first.
  [[nodiscard]] virtual std::expected<void, TerminalError> write_joined(std::string_view first, std::string_view middle,
                                                                        std::string_view last);
  // Returns once everything written has reached the terminal: writes may still be on their way.
  [[nodiscard]] virtual std::expected<void, TerminalError> flush() { return {}; }
};

// A terminal behind file descriptors: bytes go to `output_fd` (all of them, across short writes),
// the size comes from the tty, and the cursor-position answer is taken from `input`, whose
// reader reads the terminal in raw mode, so that what the user types meanwhile is kept.
class FdBackend final : public TerminalBackend {
 public:
  FdBackend(int output_fd, TerminalInput& input, std::chrono::milliseconds answer_timeout = std::chrono::seconds(1))
      : output_fd_(output_fd), input_(input), answer_timeout_(answer_timeout) {}

  [[nodiscard]] std::expected<ScreenSize, TerminalError> screen_size() override;
  [[nodiscard]] std::expected<ScreenState, TerminalError> locate(std::string_view then) override;
  [[nodiscard]] std::expected<FirstLook, TerminalError> identify() override;
  [[nodiscard]] std::expected<void, TerminalError> write(std::string_view bytes) override;
  [[nodiscard]] std::expected<void, TerminalError> write_joined(std::string_view first, std::string_view middle,
                                                                std::string_view last) override;
  [[nodiscard]] std::expected<void, TerminalError> flush() override;
  std::optional<std::uint64_t> append_update_check(std::string& out) override;
  std::vector<CheckedUpdate> take_update_checks() override;
  void forget_update_checks() override { input_.update_checks.clear(); }
  void await_update_checks(std::chrono::milliseconds timeout) override;

  // Checks unanswered beyond this many: the terminal stopped answering, and no more are asked.
  static constexpr std::size_t kMostUpdateChecks = 256;

 private:
  // The pieces one after another, no other thread's bytes between them.
  [[nodiscard]] std::expected<void, TerminalError> write_pieces(std::initializer_list<std::string_view> pieces);

  int output_fd_;
  TerminalInput& input_;
  std::chrono::milliseconds answer_timeout_;
  // Updates of megabytes go out from a thread of their own (see output_queue.hpp).
  OutputQueue output_{output_fd_};
};

}  // namespace zarn::platform::terminal
