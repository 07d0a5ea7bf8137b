#pragma once

#include <deque>
#include <optional>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal/terminal_backend.hpp"
#include "platform/terminal/terminal_kind.hpp"

namespace zarn::platform::terminal {

// A terminal for tests: answers with a size and cursor position set by the test and keeps every
// write apart, so a test can compare the exact bytes of one update.
class RecordingBackend final : public TerminalBackend {
 public:
  std::expected<ScreenSize, TerminalError> size = ScreenSize{80, 24};
  std::expected<Position, TerminalError> cursor = Position{0, 0};
  // When set, the next write fails with it and is not recorded.
  std::optional<TerminalError> write_error;
  std::vector<std::string> writes;
  // What the terminal says where the screen moved on its own, one answer per question.
  std::deque<ScreenState> located;
  int cursor_queries = 0;
  // What identify tells of the terminal besides where the cursor is.
  TerminalIdentity identity{.version = "", .secondary = "", .answers = true};
  // Update checks are asked only when set; each taken answers the oldest open one, in order.
  bool answers_checks = false;
  std::deque<ScreenState> check_answers;
  std::deque<std::uint64_t> open_checks;
  std::uint64_t next_check = 0;

  std::optional<std::uint64_t> append_update_check(std::string& out) override {
    if (!answers_checks) return std::nullopt;
    out += "\x1b[6n\x1b" "7\x1b[9999;9999H\x1b[6n\x1b" "8\x1b[c";
    open_checks.push_back(next_check);
    return next_check++;
  }
  std::vector<CheckedUpdate> take_update_checks() override {
    std::vector<CheckedUpdate> answered;
    while (!open_checks.empty() && !check_answers.empty()) {
      answered.push_back({open_checks.front(), check_answers.front()});
      open_checks.pop_front();
      check_answers.pop_front();
    }
    return answered;
  }
  void forget_update_checks() override { open_checks.clear(); }

  [[nodiscard]] std::expected<ScreenSize, TerminalError> screen_size() override { return size; }
  // Records the questions and `then` as one write, as a terminal receives them, and answers with
  // the first of `located`, or else with `cursor` and `size`.
  [[nodiscard]] std::expected<ScreenState, TerminalError> locate(std::string_view then) override {
    std::string bytes = "\x1b[6n\x1b" "7\x1b[9999;9999H\x1b[6n\x1b" "8";
    bytes += then;
    if (auto written = write(bytes); !written) return std::unexpected(written.error());
    ++cursor_queries;
    if (!located.empty()) {
      const ScreenState state = located.front();
      located.pop_front();
      return state;
    }
    if (!cursor) return std::unexpected(cursor.error());
    if (!size) return std::unexpected(size.error());
    return ScreenState{*cursor, *size};
  }
  // As locate(""), with `identity`; the questions about the terminal are not recorded.
  [[nodiscard]] std::expected<FirstLook, TerminalError> identify() override {
    auto seen = locate("");
    FirstLook look{.state = std::nullopt, .identity = identity};
    if (seen) look.state = *seen;
    return look;
  }
  [[nodiscard]] std::expected<void, TerminalError> write(std::string_view bytes) override {
    if (write_error) {
      TerminalError error = *write_error;
      write_error.reset();
      return std::unexpected(error);
    }
    writes.emplace_back(bytes);
    return {};
  }

  // Everything written since the last call, joined.
  std::string take() {
    std::string joined;
    for (const auto& bytes : writes) joined += bytes;
    writes.clear();
    return joined;
  }
};

// What a terminal of `kind` says of itself.
inline TerminalIdentity identity_of(TerminalKind kind) {
  switch (kind) {
    case TerminalKind::Tmux: return {.version = "tmux 3.3a", .secondary = "84;0;0", .answers = true};
    case TerminalKind::Kitty: return {.version = "kitty(0.26.5)", .secondary = "1;4000;26", .answers = true};
    case TerminalKind::XtermJs: return {.version = "", .secondary = "0;276;0", .answers = true};
    case TerminalKind::Unknown: break;
  }
  return {.version = "", .secondary = "", .answers = true};
}

// Lets a test read what a terminal wrote after the terminal itself, which owns its backend, is gone.
class ForwardingBackend final : public TerminalBackend {
 public:
  explicit ForwardingBackend(RecordingBackend& to) : to_(to) {}
  std::expected<ScreenSize, TerminalError> screen_size() override { return to_.screen_size(); }
  std::expected<ScreenState, TerminalError> locate(std::string_view then) override { return to_.locate(then); }
  std::expected<FirstLook, TerminalError> identify() override { return to_.identify(); }
  std::expected<void, TerminalError> write(std::string_view bytes) override { return to_.write(bytes); }
  std::optional<std::uint64_t> append_update_check(std::string& out) override { return to_.append_update_check(out); }
  std::vector<CheckedUpdate> take_update_checks() override { return to_.take_update_checks(); }
  void forget_update_checks() override { to_.forget_update_checks(); }

 private:
  RecordingBackend& to_;
};

}  // namespace zarn::platform::terminal
