#include "cli/prompt.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include "platform/text/code_points.hpp"
#include "platform/text/display_width.hpp"
#include "platform/text/letter_case.hpp"
#include "platform/text/terminal_sanitize.hpp"
#include "platform/text/utf8.hpp"

namespace zarn::cli::prompt {
namespace {

namespace text = platform::text;

std::string shown(std::string_view value) { return text::sanitize_for_single_line(value); }

void pop_char(std::string& value) {
  if (value.empty()) return;
  value.resize(text::floor_char_boundary(value, value.size() - 1));
}

std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

PromptError PromptError::not_a_terminal() { return {Kind::Io, ENOTTY, "not a terminal"}; }
PromptError PromptError::interrupted() { return {Kind::Interrupted, EINTR, "operation interrupted"}; }
PromptError PromptError::io(int error_number, std::string message) {
  return {Kind::Io, error_number, std::move(message)};
}

// ---- keys

std::vector<Key> KeyDecoder::feed(std::string_view bytes) {
  held_.append(bytes);
  std::vector<Key> keys;
  std::size_t at = 0;
  while (at < held_.size()) {
    const auto byte = static_cast<unsigned char>(held_[at]);
    if (byte == 0x1b) {
      if (at + 1 >= held_.size()) break;
      const char kind = held_[at + 1];
      if (kind != '[' && kind != 'O') {
        keys.push_back({KeyCode::Other, {}});
        at += 2;
        continue;
      }
      std::size_t end = at + 2;
      while (end < held_.size() && (static_cast<unsigned char>(held_[end]) < 0x40 ||
                                    static_cast<unsigned char>(held_[end]) > 0x7e)) {
        ++end;
      }
      if (end >= held_.size()) break;
      const char final_byte = held_[end];
      const bool plain = end == at + 2 || (kind == '[' && held_.compare(at + 2, end - at - 2, "1") == 0);
      KeyCode code = KeyCode::Other;
      if (plain && final_byte == 'A') code = KeyCode::Up;
      if (plain && final_byte == 'B') code = KeyCode::Down;
      keys.push_back({code, {}});
      at = end + 1;
      continue;
    }
    if (byte == 0x03) {
      keys.push_back({KeyCode::Interrupt, {}});
    } else if (byte == '\r' || byte == '\n') {
      keys.push_back({KeyCode::Enter, {}});
    } else if (byte == 0x7f || byte == 0x08) {
      keys.push_back({KeyCode::Backspace, {}});
    } else if (byte < 0x20) {
      keys.push_back({KeyCode::Other, {}});
    } else {
      const std::size_t length = utf8_length(byte);
      if (length == 0) {
        keys.push_back({KeyCode::Other, {}});
      } else {
        if (at + length > held_.size()) break;
        const std::string_view piece(held_.data() + at, length);
        if (text::is_valid_utf8(piece)) {
          keys.push_back({KeyCode::Character, std::string(piece)});
        } else {
          keys.push_back({KeyCode::Other, {}});
          ++at;
          continue;
        }
        at += length;
        continue;
      }
    }
    ++at;
  }
  held_.erase(0, at);
  return keys;
}

// ---- select

SelectState::SelectState(SelectPrompt prompt) : prompt_(std::move(prompt)) {
  for (std::size_t i = 0; i < prompt_.items.size(); ++i) visible_.push_back(i);
  cursor_ = std::min(prompt_.selected.value_or(0), visible_.empty() ? 0 : visible_.size() - 1);
}

void SelectState::refilter() {
  visible_.clear();
  const std::string needle = text::case_fold(filter_);
  for (std::size_t i = 0; i < prompt_.items.size(); ++i) {
    if (text::case_fold(prompt_.items[i]).find(needle) != std::string::npos) visible_.push_back(i);
  }
  cursor_ = 0;
}

void SelectState::press(const Key& key) {
  if (done_) return;
  const std::size_t count = visible_.size();
  switch (key.code) {
    case KeyCode::Up:
      if (count != 0) cursor_ = (cursor_ + count - 1) % count;
      break;
    case KeyCode::Down:
      if (count != 0) cursor_ = (cursor_ + 1) % count;
      break;
    case KeyCode::Enter:
      if (count != 0) {
        done_ = true;
        answer_ = visible_[cursor_];
      }
      break;
    case KeyCode::Character:
      if (prompt_.filter) {
        filter_ += key.text;
        refilter();
      }
      break;
    case KeyCode::Backspace:
      if (prompt_.filter && !filter_.empty()) {
        pop_char(filter_);
        refilter();
      }
      break;
    default: break;
  }
}

std::vector<std::string> SelectState::view() const {
  std::string question = "? " + shown(prompt_.title) + " ›";
  if (prompt_.filter) question += filter_.empty() ? " (type to filter)" : " " + shown(filter_);
  std::vector<std::string> lines{std::move(question)};
  if (visible_.empty()) {
    lines.emplace_back("  (no match)");
    return lines;
  }
  const std::size_t first =
      cursor_ < kPageSize ? 0 : std::min(cursor_ + 1 - kPageSize, visible_.size() - std::min(visible_.size(), kPageSize));
  const std::size_t last = std::min(visible_.size(), first + kPageSize);
  for (std::size_t i = first; i < last; ++i) {
    lines.push_back((i == cursor_ ? "❯ " : "  ") + shown(prompt_.items[visible_[i]]));
  }
  return lines;
}

std::string SelectState::summary() const {
  return "✔ " + shown(prompt_.title) + " · " + (done_ ? shown(prompt_.items[answer_]) : std::string());
}

// ---- text and hidden input

TextState::TextState(std::string title, std::optional<std::string> default_value, Validator validate, bool hidden)
    : title_(std::move(title)), default_(std::move(default_value)), validate_(std::move(validate)), hidden_(hidden) {}

void TextState::press(const Key& key) {
  if (done_) return;
  switch (key.code) {
    case KeyCode::Character: typed_ += key.text; break;
    case KeyCode::Backspace: pop_char(typed_); break;
    case KeyCode::Enter: {
      std::string candidate = typed_.empty() && default_ ? *default_ : typed_;
      if (validate_) {
        if (auto refused = validate_(candidate)) {
          refusal_ = std::move(refused);
          return;
        }
      }
      refusal_.reset();
      answer_ = std::move(candidate);
      done_ = true;
      break;
    }
    default: break;
  }
}

std::vector<std::string> TextState::view() const {
  std::string question = "? " + shown(title_);
  if (default_ && !hidden_) question += " (" + shown(*default_) + ")";
  question += " ›";
  if (!hidden_ && !typed_.empty()) question += " " + shown(typed_);
  std::vector<std::string> lines{std::move(question)};
  if (refusal_) lines.push_back("✗ " + shown(*refusal_));
  return lines;
}

std::string TextState::summary() const {
  return "✔ " + shown(title_) + " · " + (hidden_ ? std::string("(hidden)") : shown(answer_));
}

// ---- yes/no

void ConfirmState::press(const Key& key) {
  if (done_) return;
  switch (key.code) {
    case KeyCode::Character: typed_ += key.text; break;
    case KeyCode::Backspace: pop_char(typed_); break;
    case KeyCode::Enter: {
      const std::string answer = text::to_ascii_lower(typed_);
      if (answer.empty()) {
        answer_ = prompt_.default_yes;
      } else if (answer == "y" || answer == "yes") {
        answer_ = true;
      } else if (answer == "n" || answer == "no") {
        answer_ = false;
      } else {
        refused_ = true;
        typed_.clear();
        return;
      }
      done_ = true;
      break;
    }
    default: break;
  }
}

std::vector<std::string> ConfirmState::view() const {
  std::vector<std::string> lines{"? " + shown(prompt_.title) + (prompt_.default_yes ? " (Y/n)" : " (y/N)") + " ›" +
                                 (typed_.empty() ? "" : " " + shown(typed_))};
  if (refused_) lines.emplace_back("✗ Type y or n");
  return lines;
}

std::string ConfirmState::summary() const {
  return "✔ " + shown(prompt_.title) + " · " + (answer_ ? "yes" : "no");
}

// ---- drawing

std::string redraw(std::size_t previous_rows, const std::vector<std::string>& lines, std::size_t columns) {
  std::string out;
  if (previous_rows > 0) {
    out += '\r';
    if (previous_rows > 1) out += fmt::format("\x1b[{}A", previous_rows - 1);
    out += "\x1b[J";
  }
  // One column short of the edge, so that no line wraps and the row count stays right.
  const std::size_t width = columns > 1 ? columns - 1 : 1;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) out += "\r\n";
    out += text::truncate_to_width(lines[i], width);
  }
  return out;
}

// ---- the terminal

namespace {

// Read by the signal handler, which can reach nothing else: the settings to put back when the
// process is ended while a prompt holds the terminal in raw mode.
termios g_saved_settings{};
volatile std::sig_atomic_t g_raw_active = 0;
constexpr std::array<int, 4> kRestoreSignals{SIGTERM, SIGHUP, SIGINT, SIGQUIT};

extern "C" void restore_and_reraise(int signal_number) {
  if (g_raw_active != 0) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_settings);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

class RawTerminal {
 public:
  RawTerminal() {
    if (::tcgetattr(STDIN_FILENO, &original_) != 0) {
      error_ = errno;
      return;
    }
    termios raw = original_;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
    raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    g_saved_settings = original_;
    for (std::size_t i = 0; i < kRestoreSignals.size(); ++i) {
      struct sigaction action {};
      action.sa_handler = restore_and_reraise;
      sigemptyset(&action.sa_mask);
      ::sigaction(kRestoreSignals[i], &action, &previous_[i]);
    }
    g_raw_active = 1;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
      error_ = errno;
      restore();
    }
  }
  ~RawTerminal() { restore(); }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  int error() const { return error_; }

 private:
  void restore() {
    if (g_raw_active == 0) return;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &original_);
    g_raw_active = 0;
    for (std::size_t i = 0; i < kRestoreSignals.size(); ++i) ::sigaction(kRestoreSignals[i], &previous_[i], nullptr);
  }

  termios original_{};
  std::array<struct sigaction, kRestoreSignals.size()> previous_{};
  int error_ = 0;
};

void write_err(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::size_t terminal_columns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// Runs one prompt to its answer. Drawn on standard error; standard output keeps the results.
Result<void> drive(PromptState& state) {
  if (::isatty(STDIN_FILENO) == 0) return std::unexpected(PromptError::not_a_terminal());
  std::fflush(stdout);
  RawTerminal raw;
  if (raw.error() != 0) return std::unexpected(PromptError::io(raw.error(), std::strerror(raw.error())));

  std::vector<std::string> lines = state.view();
  std::size_t rows = lines.size();
  write_err(redraw(0, lines, terminal_columns()));
  KeyDecoder decoder;
  std::array<char, 256> buffer{};
  while (!state.finished()) {
    pollfd watch{.fd = STDIN_FILENO, .events = POLLIN, .revents = 0};
    // A lone Esc is only known to be one when nothing follows it for a moment.
    const int ready = ::poll(&watch, 1, decoder.idle() ? -1 : 50);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(PromptError::io(errno, std::strerror(errno)));
    }
    if (ready == 0) {
      decoder.reset();
      continue;
    }
    const ssize_t count = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (count < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::unexpected(PromptError::io(errno, std::strerror(errno)));
    }
    if (count == 0) {
      write_err(redraw(rows, {}, terminal_columns()) + "\r\n");
      return std::unexpected(PromptError::io(0, "unexpected end of input"));
    }
    for (const Key& key : decoder.feed(std::string_view(buffer.data(), static_cast<std::size_t>(count)))) {
      if (key.code == KeyCode::Interrupt) {
        write_err(redraw(rows, {"✗ " + lines.front().substr(std::min<std::size_t>(2, lines.front().size()))},
                         terminal_columns()));
        return std::unexpected(PromptError::interrupted());
      }
      state.press(key);
      if (state.finished()) break;
    }
    if (state.finished()) break;
    lines = state.view();
    write_err(redraw(rows, lines, terminal_columns()));
    rows = lines.size();
  }
  write_err(redraw(rows, {state.summary()}, terminal_columns()) + "\r\n");
  return {};
}

class TerminalPrompter final : public Prompter {
 public:
  Result<std::size_t> select(const SelectPrompt& prompt) override {
    SelectState state(prompt);
    if (auto ran = drive(state); !ran) return std::unexpected(ran.error());
    return state.answer();
  }
  Result<std::string> text(const TextPrompt& prompt) override {
    TextState state(prompt.title, prompt.default_value, prompt.validate, false);
    if (auto ran = drive(state); !ran) return std::unexpected(ran.error());
    return state.answer();
  }
  Result<std::string> secret(const SecretPrompt& prompt) override {
    TextState state(prompt.title, std::nullopt, prompt.validate, true);
    if (auto ran = drive(state); !ran) return std::unexpected(ran.error());
    return state.answer();
  }
  Result<bool> confirm(const ConfirmPrompt& prompt) override {
    ConfirmState state(prompt);
    if (auto ran = drive(state); !ran) return std::unexpected(ran.error());
    return state.answer();
  }
};

}  // namespace

std::unique_ptr<Prompter> terminal_prompter() { return std::make_unique<TerminalPrompter>(); }

}  // namespace zarn::cli::prompt
