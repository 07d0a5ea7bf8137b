#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "cli/prompt.hpp"
#include "config/error.hpp"

// The error of a `config` command: the outermost message is what the user sees; the causes are
// kept so that an interrupted prompt is recognised however deep it sits.
namespace zarn::cli::config_cmd {

struct CommandError {
  std::string text{};
  bool io = false;               // an I/O error, with the two facts below
  bool io_interrupted = false;   // of kind Interrupted
  std::optional<int> os_code{};    // its raw operating-system code
  std::shared_ptr<const CommandError> cause{};

  const std::string& message() const { return text; }

  static CommandError plain(std::string message) { return CommandError{.text = std::move(message)}; }
  static CommandError from(const prompt::PromptError& error);
  static CommandError from(const config::ConfigError& error) { return plain(error.message()); }
  // This error with `message` in front of it as the outer one.
  CommandError within(std::string message) const;
};

template <class T = void>
using Outcome = std::expected<T, CommandError>;

// True when the error or any of its causes is an interrupted I/O operation (os code 4 or 995) or
// mentions "interrupted" or "cancelled" in any case.
bool is_interrupted_error(const CommandError& error);

CommandError home_dir_missing_error();

}  // namespace zarn::cli::config_cmd
