#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal/keys.hpp"

// The interactive prompts of the `config` commands: a select list (optionally filtered by typing),
// a text input with a default and a validator, a hidden input and a yes/no question. They draw on
// standard error and read keys from standard input in raw mode.
//
//   auto prompter = terminal_prompter();
//   auto index = prompter->select({.title = "Select provider", .items = names, .selected = 0});
//   if (!index) return std::unexpected(index.error());   // "not a terminal", or interrupted
//
// Every text shown is sanitised first: items and defaults come from files and servers.
namespace zarn::cli::prompt {

using platform::terminal::KeyEvent;

struct PromptError {
  enum class Kind { Io, Interrupted };
  Kind kind = Kind::Io;
  int os_code = 0;  // the errno behind an I/O failure
  std::string text{};

  const std::string& message() const { return text; }
  static PromptError not_a_terminal();
  static PromptError interrupted();
  static PromptError io(int error_number, std::string text);
};

template <class T>
using Result = std::expected<T, PromptError>;

// The refusal message for an answer, or nothing when it is accepted.
using Validator = std::function<std::optional<std::string>(const std::string&)>;

struct SelectPrompt {
  std::string title{};
  std::vector<std::string> items{};  // must not be empty
  std::optional<std::size_t> selected{};  // none: the first item is highlighted
  bool filter = false;                  // typing narrows the list
  // With `filter`: Enter on a filter that matches no item answers the typed text itself (a model
  // the list does not know, say).
  bool typed_answer = false;
};

struct TextPrompt {
  std::string title{};
  std::optional<std::string> default_value{};  // taken by Enter on an empty line
  Validator validate{};
};

struct SecretPrompt {
  std::string title{};
  Validator validate{};
};

struct ConfirmPrompt {
  std::string title{};
  bool default_yes = false;
};

class Prompter {
 public:
  virtual ~Prompter() = default;
  // The index of the chosen item in `items`.
  [[nodiscard]] virtual Result<std::size_t> select(const SelectPrompt& prompt) = 0;
  // The chosen item's text, or the typed text when `typed_answer` let it be the answer.
  [[nodiscard]] virtual Result<std::string> select_text(const SelectPrompt& prompt);
  [[nodiscard]] virtual Result<std::string> text(const TextPrompt& prompt) = 0;
  [[nodiscard]] virtual Result<std::string> secret(const SecretPrompt& prompt) = 0;
  [[nodiscard]] virtual Result<bool> confirm(const ConfirmPrompt& prompt) = 0;
};

// Prompts on the process's terminal (keys from standard input, drawing on standard error).
std::unique_ptr<Prompter> terminal_prompter();

// ---- The pieces below are what the terminal prompter is made of; tests drive them directly.

// One prompt's state: keys in, lines to draw out. Interrupt and end of input are the driver's.
// Keys that carry Ctrl or Alt, releases and keys a prompt has no use for change nothing.
class PromptState {
 public:
  virtual ~PromptState() = default;
  virtual void press(const KeyEvent& key) = 0;
  virtual bool finished() const = 0;
  // The lines while the prompt is open, the question line first.
  virtual std::vector<std::string> view() const = 0;
  // The one line left on the screen once it is answered.
  virtual std::string summary() const = 0;
};

class SelectState final : public PromptState {
 public:
  explicit SelectState(SelectPrompt prompt);
  void press(const KeyEvent& key) override;
  bool finished() const override { return done_; }
  std::vector<std::string> view() const override;
  std::string summary() const override;
  std::size_t answer() const { return answer_; }
  // The text the answer stands for: the chosen item, or the filter typed when it matched none.
  std::string answer_text() const;
  // The indices shown for the current filter, in item order.
  const std::vector<std::size_t>& visible() const { return visible_; }

  static constexpr std::size_t kPageSize = 10;

 private:
  void refilter();
  SelectPrompt prompt_;
  std::string filter_;
  std::vector<std::size_t> visible_;
  std::size_t cursor_ = 0;  // position in visible_
  bool done_ = false;
  bool typed_chosen_ = false;
  std::size_t answer_ = 0;
};

class TextState final : public PromptState {
 public:
  TextState(std::string title, std::optional<std::string> default_value, Validator validate, bool hidden);
  void press(const KeyEvent& key) override;
  bool finished() const override { return done_; }
  std::vector<std::string> view() const override;
  std::string summary() const override;
  const std::string& answer() const { return answer_; }
  const std::optional<std::string>& refusal() const { return refusal_; }

 private:
  std::string title_;
  std::optional<std::string> default_;
  Validator validate_;
  bool hidden_;
  std::string typed_;
  std::optional<std::string> refusal_;
  bool done_ = false;
  std::string answer_;
};

class ConfirmState final : public PromptState {
 public:
  explicit ConfirmState(ConfirmPrompt prompt) : prompt_(std::move(prompt)) {}
  void press(const KeyEvent& key) override;
  bool finished() const override { return done_; }
  std::vector<std::string> view() const override;
  std::string summary() const override;
  bool answer() const { return answer_; }

 private:
  ConfirmPrompt prompt_;
  std::string typed_;
  bool refused_ = false;
  bool done_ = false;
  bool answer_ = false;
};

// Hands the events the terminal's parser made of the keyboard's bytes to `state`, in order, up
// to its answer: a paste is typed character by character. Stops at Ctrl+C, which is the caller's.
enum class Fed { Going, Interrupted };
Fed press_all(PromptState& state, const std::vector<platform::terminal::InputEvent>& events);

// Draws each frame of a prompt over the previous one: what is written for `lines` when
// `previous_rows` rows of the last frame are on the screen (the cursor on the last of them).
std::string redraw(std::size_t previous_rows, const std::vector<std::string>& lines, std::size_t columns);

}  // namespace zarn::cli::prompt
