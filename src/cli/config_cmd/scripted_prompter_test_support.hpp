/*
 * Lets wizard and command tests run without a terminal. Each question is first recorded in
 * `asked`, then answered with the next entry of the script, so a test can check both the result
 * and what the user would have seen. A script that runs short gives an I/O error instead of
 * waiting. An answer of the wrong type throws from `std::get`, which shows that script and
 * questions are out of step.
 */
#pragma once

#include <deque>
#include <string>
#include <variant>
#include <vector>

#include "cli/config_cmd/mod.hpp"
#include "cli/prompt.hpp"

// Test doubles: a prompter that answers from a script and records every question, and a console
// that keeps what was written.
namespace zarn::cli::config_cmd::testing {

// Takes a place in the script like any other answer, so a test can choose at which question Ctrl-C
// comes.
struct Interrupt {};
// An index for a select, a text (empty: the default), a yes/no, or Ctrl-C.
using Answer = std::variant<std::size_t, std::string, bool, Interrupt>;

// One question as it was put. Fields that a kind of prompt does not have stay empty or false.
struct Asked {
  std::string kind;  // "select", "text", "secret", "confirm"
  std::string title;
  std::vector<std::string> items;
  std::optional<std::size_t> selected;
  std::optional<std::string> default_value;
  bool default_yes = false;
  std::vector<std::string> refusals;  // validator messages, in order
};

class ScriptedPrompter final : public prompt::Prompter {
 public:
  explicit ScriptedPrompter(std::vector<Answer> answers) : answers_(answers.begin(), answers.end()) {}

  prompt::Result<std::size_t> select(const prompt::SelectPrompt& p) override {
    // Recorded before the answer is taken, so the question that was interrupted or ran out of
    // script is in the list too.
    asked.push_back({"select", p.title, p.items, p.selected, std::nullopt, false, {}});
    auto next = take();
    if (!next) return std::unexpected(next.error());
    return std::get<std::size_t>(*next);
  }
  // An index chooses an item; a text is what was typed where no item matched.
  prompt::Result<std::string> select_text(const prompt::SelectPrompt& p) override {
    asked.push_back({"select", p.title, p.items, p.selected, std::nullopt, false, {}});
    auto next = take();
    if (!next) return std::unexpected(next.error());
    if (const auto* typed = std::get_if<std::string>(&*next)) return *typed;
    // `at` throws if the script names an item beyond the menu.
    return p.items.at(std::get<std::size_t>(*next));
  }
  prompt::Result<std::string> text(const prompt::TextPrompt& p) override {
    asked.push_back({"text", p.title, {}, std::nullopt, p.default_value, false, {}});
    return typed(p.default_value, p.validate);
  }
  prompt::Result<std::string> secret(const prompt::SecretPrompt& p) override {
    asked.push_back({"secret", p.title, {}, std::nullopt, std::nullopt, false, {}});
    // A secret has no default, so an empty answer reaches the validator, or the caller, as it is.
    return typed(std::nullopt, p.validate);
  }
  prompt::Result<bool> confirm(const prompt::ConfirmPrompt& p) override {
    asked.push_back({"confirm", p.title, {}, std::nullopt, std::nullopt, p.default_yes, {}});
    auto next = take();
    if (!next) return std::unexpected(next.error());
    // An empty text stands for a plain Enter and gives the prompt's own default; `true` or `false`
    // is an explicit choice.
    if (const auto* text = std::get_if<std::string>(&*next); text && text->empty()) return p.default_yes;
    return std::get<bool>(*next);
  }

  std::vector<Asked> asked;
  // Checked at the end of a test, it shows whether the code asked fewer questions than the script
  // expected.
  bool exhausted() const { return answers_.empty(); }

 private:
  prompt::Result<Answer> take() {
    if (answers_.empty()) return std::unexpected(prompt::PromptError::io(0, "script ran out"));
    Answer next = answers_.front();
    answers_.pop_front();
    // The interrupt has been removed by now, so a further question would get the answer after it.
    if (std::holds_alternative<Interrupt>(next)) return std::unexpected(prompt::PromptError::interrupted());
    return next;
  }
  // Acts out the retry of a real text prompt: the default replaces an empty answer before
  // validation, and a refusal uses up the next script entry. With no default and a validator that
  // refuses empty text, the answers "" and "x" record one refusal and return "x".
  prompt::Result<std::string> typed(const std::optional<std::string>& fallback, const prompt::Validator& validate) {
    for (;;) {
      auto next = take();
      if (!next) return std::unexpected(next.error());
      std::string answer = std::get<std::string>(*next);
      if (answer.empty() && fallback) answer = *fallback;
      if (validate) {
        if (auto refused = validate(answer)) {
          // The last recorded question is still the current one, because nothing else is asked
          // during the retries.
          asked.back().refusals.push_back(*refused);
          continue;
        }
      }
      return answer;
    }
  }
  std::deque<Answer> answers_;
};

// The two streams are kept apart, so a test can tell results from errors but not how their writes
// were interleaved.
class RecordingConsole final : public Console {
 public:
  void out(std::string_view text) override { stdout_text += text; }
  void err(std::string_view text) override { stderr_text += text; }
  std::string stdout_text;
  std::string stderr_text;
};

}  // namespace zarn::cli::config_cmd::testing
