/*
 * Runs the select, text, hidden and yes/no prompts, each as a small state object that knows
 * nothing of the terminal. `drive` puts the terminal in raw mode, draws the state's `view`, then
 * loops: `next_events` turns keyboard bytes into events, `press_all` feeds them to the state, and
 * `redraw` paints the new lines over the old. Once the state is finished, its `summary` replaces
 * the frame, and the caller reads the answer from the state. Key meaning is settled in one place,
 * `read_key`, which the three states share.
 */
#include "cli/prompt.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/runtime/clock.hpp"
#include "platform/runtime/interval.hpp"
#include "platform/terminal/input_parser.hpp"
#include "platform/terminal/restore.hpp"
#include "platform/text/code_points.hpp"
#include "platform/text/display_width.hpp"
#include "platform/text/letter_case.hpp"
#include "platform/text/terminal_sanitize.hpp"
#include "platform/text/utf8.hpp"

namespace zarn::cli::prompt {
namespace {

namespace text = platform::text;

// Titles, items, defaults, typed text and refusals pass through here on their way to the screen;
// the stored values and the answers stay unsanitised.
std::string shown(std::string_view value) { return text::sanitize_for_single_line(value); }

// Removes one whole character, not one byte: for "aé" (3 bytes) the boundary at or before byte 2
// is 1, which leaves "a".
void pop_char(std::string& value) {
  if (value.empty()) return;
  value.resize(text::floor_char_boundary(value, value.size() - 1));
}

using platform::terminal::Key;
using platform::terminal::Modifier;

// What a key does at a prompt.
enum class Action { None, Type, Up, Down, Enter, Backspace };
struct Pressed {
  Action action = Action::None;
  std::string text{};  // the character for Action::Type
};

constexpr char32_t kReplacement = 0xFFFD;

// Shift is left out on purpose: a shifted character is still typed text.
bool chord(const KeyEvent& key) {
  return key.modifiers.has(Modifier::Ctrl) || key.modifiers.has(Modifier::Alt) || key.modifiers.has(Modifier::Super);
}

// Only releases are dropped, so a held key that repeats acts again each time.
Pressed read_key(const KeyEvent& key) {
  if (key.kind == platform::terminal::KeyKind::Release) return {};
  if (key.key == Key::Character) {
    // A line feed arrives as Ctrl+J; some terminals send it for Enter.
    if (key.character == U'j' && key.modifiers == Modifier::Ctrl) return {Action::Enter};
    // A byte that was no character types nothing.
    if (chord(key) || key.character < 0x20 || key.character == kReplacement) return {};
    Pressed typed{Action::Type};
    text::append_utf8(typed.text, key.character);
    return typed;
  }
  if (chord(key)) return {};
  switch (key.key) {
    case Key::Up: return {Action::Up};
    case Key::Down: return {Action::Down};
    case Key::Enter: return {Action::Enter};
    case Key::Backspace: return {Action::Backspace};
    default: return {};
  }
}

// Shift is not looked at, so Ctrl+Shift+C interrupts as long as the character arrives as a
// lower-case c; with Alt held it does not.
bool is_interrupt(const KeyEvent& key) {
  return key.key == Key::Character && key.character == U'c' && key.modifiers.has(Modifier::Ctrl) &&
         !key.modifiers.has(Modifier::Alt) && key.kind != platform::terminal::KeyKind::Release;
}

}  // namespace

// ENOTTY is set by hand, because isatty() reports its result without a PromptError.
PromptError PromptError::not_a_terminal() { return {Kind::Io, ENOTTY, "not a terminal"}; }
PromptError PromptError::interrupted() { return {Kind::Interrupted, EINTR, "operation interrupted"}; }
PromptError PromptError::io(int error_number, std::string message) {
  return {Kind::Io, error_number, std::move(message)};
}

// ---- keys

Fed press_all(PromptState& state, const std::vector<platform::terminal::InputEvent>& events) {
  for (const auto& event : events) {
    // Checked before the interrupt, so an Enter followed by Ctrl+C in the same batch still counts
    // as an answer; whatever follows the answer is dropped.
    if (state.finished()) break;
    if (const auto* key = std::get_if<KeyEvent>(&event)) {
      // Caught here rather than in the states, since `read_key` turns every Ctrl+C into no action.
      if (is_interrupt(*key)) return Fed::Interrupted;
      state.press(*key);
    } else if (const auto* paste = std::get_if<platform::terminal::PasteEvent>(&event)) {
      for (const text::CodePoint& c : text::code_points(paste->text)) {
        // An answer given in the middle of a paste ends it; the remaining characters are not
        // pressed.
        if (state.finished()) break;
        state.press(platform::terminal::char_event(c.value));
      }
    }
  }
  return Fed::Going;
}

// ---- select

SelectState::SelectState(SelectPrompt prompt) : prompt_(std::move(prompt)) {
  // `visible_` holds indices into `items`, at first all of them, so a preselected item index is
  // also a valid cursor position.
  for (std::size_t i = 0; i < prompt_.items.size(); ++i) visible_.push_back(i);
  // A selection past the end falls on the last item: `selected` 7 with 3 items gives cursor 2. An
  // empty list gives 0.
  cursor_ = std::min(prompt_.selected.value_or(0), visible_.empty() ? 0 : visible_.size() - 1);
}

// Rebuilds the list from all items, so deleting a character can bring items back. An empty filter
// is found in every item and restores the full list.
void SelectState::refilter() {
  visible_.clear();
  const std::string needle = text::case_fold(filter_);
  for (std::size_t i = 0; i < prompt_.items.size(); ++i) {
    if (text::case_fold(prompt_.items[i]).find(needle) != std::string::npos) visible_.push_back(i);
  }
  // The list may have shrunk below the old position, so the cursor returns to the first match.
  cursor_ = 0;
}

void SelectState::press(const KeyEvent& key) {
  if (done_) return;
  const std::size_t count = visible_.size();
  const Pressed pressed = read_key(key);
  switch (pressed.action) {
    case Action::Up:
      // `count` is added before the subtraction because the values are unsigned: from 0 of 5, (0 +
      // 5 - 1) % 5 wraps to 4. The test for zero also keeps the modulo defined.
      if (count != 0) cursor_ = (cursor_ + count - 1) % count;
      break;
    case Action::Down:
      if (count != 0) cursor_ = (cursor_ + 1) % count;
      break;
    case Action::Enter:
      if (count != 0) {
        done_ = true;
        // Translates the cursor back to an item index: with items alpha, beta, alphabet and the
        // filter "bet", `visible_` is {1, 2}, so cursor 1 answers 2.
        answer_ = visible_[cursor_];
      } else if (prompt_.typed_answer && !filter_.empty()) {
        done_ = true;
        typed_chosen_ = true;
      }
      break;
    case Action::Type:
      if (prompt_.filter) {
        filter_ += pressed.text;
        refilter();
      }
      break;
    case Action::Backspace:
      // Testing the filter first avoids a needless refilter, which would move the cursor back to
      // the top.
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
    lines.emplace_back(prompt_.typed_answer && !filter_.empty() ? "  (no match; Enter uses \"" + shown(filter_) + "\")"
                                                                 : "  (no match)");
    return lines;
  }
  // Scrolls only as far as needed to keep the cursor on the page. With 25 items shown and the
  // cursor at 12, `first` is min(3, 15) = 3, so rows 3 to 12 are drawn and the cursor is on the
  // bottom one.
  const std::size_t first =
      cursor_ < kPageSize ? 0 : std::min(cursor_ + 1 - kPageSize, visible_.size() - std::min(visible_.size(), kPageSize));
  const std::size_t last = std::min(visible_.size(), first + kPageSize);
  for (std::size_t i = first; i < last; ++i) {
    // `i` is a position in `visible_`, to be compared with the cursor; the item itself is reached
    // through the index stored there.
    lines.push_back((i == cursor_ ? "❯ " : "  ") + shown(prompt_.items[visible_[i]]));
  }
  return lines;
}

// Meaningful only after the prompt is finished, when either `typed_chosen_` or `answer_` has been
// set by Enter.
std::string SelectState::answer_text() const { return typed_chosen_ ? filter_ : prompt_.items[answer_]; }

std::string SelectState::summary() const {
  // The `done_` test keeps an unanswered prompt from looking up an item, which an empty list would
  // not have.
  return "✔ " + shown(prompt_.title) + " · " + (done_ ? shown(answer_text()) : std::string());
}

// ---- text and hidden input

TextState::TextState(std::string title, std::optional<std::string> default_value, Validator validate, bool hidden)
    : title_(std::move(title)), default_(std::move(default_value)), validate_(std::move(validate)), hidden_(hidden) {}

// Typed text is kept when the validator refuses, so it can be corrected rather than entered again.
void TextState::press(const KeyEvent& key) {
  if (done_) return;
  Pressed pressed = read_key(key);
  switch (pressed.action) {
    case Action::Type: typed_ += pressed.text; break;
    case Action::Backspace: pop_char(typed_); break;
    case Action::Enter: {
      // The default stands in before validation, so it can be refused like any typed answer.
      // Without a default, an empty line is itself the candidate.
      std::string candidate = typed_.empty() && default_ ? *default_ : typed_;
      if (validate_) {
        if (auto refused = validate_(candidate)) {
          // The message stays in `view` while the user edits, until a later Enter replaces or
          // clears it.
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
  // A hidden prompt shows neither its default nor any sign of how much has been typed.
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

void ConfirmState::press(const KeyEvent& key) {
  if (done_) return;
  Pressed pressed = read_key(key);
  switch (pressed.action) {
    case Action::Type: typed_ += pressed.text; break;
    case Action::Backspace: pop_char(typed_); break;
    case Action::Enter: {
      const std::string answer = text::to_ascii_lower(typed_);
      // Enter alone takes the default that `view` marks with the capital letter.
      if (answer.empty()) {
        answer_ = prompt_.default_yes;
      } else if (answer == "y" || answer == "yes") {
        answer_ = true;
      } else if (answer == "n" || answer == "no") {
        answer_ = false;
      } else {
        // Unlike a text prompt, this one clears the refused text and starts afresh. The hint then
        // stays up until the prompt is answered.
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
    // The break goes between lines and not after the last, which leaves the cursor on the last
    // row, where the next call expects it. The carriage return is explicit because raw mode may
    // not add one.
    if (i != 0) out += "\r\n";
    out += text::truncate_to_width(lines[i], width);
  }
  return out;
}

// ---- the terminal

namespace {

// Repeats after a partial write or a signal, and gives up silently on any other error: a failed
// drawing does not fail the prompt.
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

// Asks standard error, where the prompt is drawn. It is called for every frame, so a resized
// window is taken into account at the next redraw; 80 is used when no width is reported.
std::size_t terminal_columns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

PromptError io_error(int error_number) { return PromptError::io(error_number, std::strerror(error_number)); }

// The next events from the keyboard, waiting at most until a held Esc falls due.
Result<std::vector<platform::terminal::InputEvent>> next_events(platform::terminal::InputParser& parser) {
  const auto& clock = platform::runtime::system_clock();
  std::array<char, 256> buffer{};
  for (;;) {
    const auto deadline = parser.pending_deadline();
    // Without a pending deadline, -1 waits for as long as it takes. The timeout is worked out anew
    // on each pass, so a wait cut short by a signal does not start over in full.
    const int timeout = deadline ? platform::runtime::poll_timeout_ms(*deadline - clock.now_monotonic()) : -1;
    pollfd watch{.fd = STDIN_FILENO, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&watch, 1, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error(errno));
    }
    // Only a finite timeout can end here: no more bytes came, so the parser is told the time and
    // gives up what it was holding.
    if (ready == 0) return parser.flush_timeout(clock.now_monotonic());
    const ssize_t count = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (count < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::unexpected(io_error(errno));
    }
    // End of input sets no errno, hence the code 0.
    if (count == 0) return std::unexpected(PromptError::io(0, "unexpected end of input"));
    // A sequence longer than the buffer, or split between reads, is completed by later calls, so
    // the same parser must serve the whole prompt.
    return parser.feed(std::string_view(buffer.data(), static_cast<std::size_t>(count)), clock.now_monotonic());
  }
}

// Runs one prompt to its answer. Drawn on standard error; standard output keeps the results.
Result<void> drive(PromptState& state) {
  if (::isatty(STDIN_FILENO) == 0) return std::unexpected(PromptError::not_a_terminal());
  // Output still buffered for standard output should appear before the prompt, not in the middle
  // of it.
  std::fflush(stdout);
  // Keys arrive as the terminal session reads them; a signal meanwhile still restores the terminal.
  auto raw = platform::terminal::RestoredRawMode::enter(STDIN_FILENO, STDERR_FILENO);
  if (!raw) return std::unexpected(io_error(raw.error().error_number()));

  std::vector<std::string> lines = state.view();
  std::size_t rows = lines.size();
  write_err(redraw(0, lines, terminal_columns()));
  platform::terminal::InputParser parser;
  while (!state.finished()) {
    auto events = next_events(parser);
    if (!events) {
      // Drawing no lines erases the open prompt before the error is passed on.
      write_err(redraw(rows, {}, terminal_columns()) + "\r\n");
      return std::unexpected(events.error());
    }
    if (press_all(state, *events) == Fed::Interrupted) {
      // Keeps the last drawn question but swaps its leading "? ", two bytes, for the cross. This
      // relies on each `view` starting its first line that way.
      write_err(redraw(rows, {"✗ " + lines.front().substr(std::min<std::size_t>(2, lines.front().size()))},
                       terminal_columns()));
      return std::unexpected(PromptError::interrupted());
    }
    if (state.finished()) break;
    lines = state.view();
    write_err(redraw(rows, lines, terminal_columns()));
    // Updated only after the redraw, which needs the height of the frame still on the screen.
    rows = lines.size();
  }
  write_err(redraw(rows, {state.summary()}, terminal_columns()) + "\r\n");
  return {};
}

// Each call builds a fresh state from the prompt, lets `drive` run it to the end and reads the
// answer only on success.
class TerminalPrompter final : public Prompter {
 public:
  Result<std::size_t> select(const SelectPrompt& prompt) override {
    SelectState state(prompt);
    if (auto ran = drive(state); !ran) return std::unexpected(ran.error());
    return state.answer();
  }
  // Overrides the base version, which goes through an item index; a typed answer that matches no
  // item has none.
  Result<std::string> select_text(const SelectPrompt& prompt) override {
    SelectState state(prompt);
    if (auto ran = drive(state); !ran) return std::unexpected(ran.error());
    return state.answer_text();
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

// Default for prompters that only choose by index; the index must lie within `items`.
Result<std::string> Prompter::select_text(const SelectPrompt& prompt) {
  auto index = select(prompt);
  if (!index) return std::unexpected(index.error());
  return prompt.items[*index];
}

std::unique_ptr<Prompter> terminal_prompter() { return std::make_unique<TerminalPrompter>(); }

}  // namespace zarn::cli::prompt
