/*
 * Turns prompt failures into command errors, wraps them in outer messages and looks back through
 * the wrapping. Wrapping puts the earlier error behind a shared pointer, so the outermost text is
 * what gets shown while the I/O facts stay one link deeper. The search for an interruption
 * therefore has to follow the whole chain and not just read the error it is given.
 */
#include "cli/config_cmd/error.hpp"

#include "platform/text/letter_case.hpp"

namespace zarn::cli::config_cmd {

// An os_code of 0 counts as no code and becomes an empty optional, so later comparisons with a
// real code cannot match it.
CommandError CommandError::from(const prompt::PromptError& error) {
  const bool interrupted = error.kind == prompt::PromptError::Kind::Interrupted;
  return CommandError{.text = error.message(),
                      .io = true,
                      .io_interrupted = interrupted,
                      .os_code = error.os_code == 0 ? std::nullopt : std::optional<int>(error.os_code),
                      .cause = nullptr};
}

// The outer error gets only the text; its io fields keep their defaults. This error is copied
// whole, with its own cause, so the chain stays valid after the original is gone.
CommandError CommandError::within(std::string message) const {
  return CommandError{.text = std::move(message), .cause = std::make_shared<const CommandError>(*this)};
}

// Walks from the outermost error inwards and stops at the first link that matches. A plain message
// wrapped around an error with io set and os_code 4 fails both tests at the first link and returns
// true at the second.
bool is_interrupted_error(const CommandError& error) {
  constexpr int kInterruptedSystemCall = 4;
  constexpr int kOperationAborted = 995;  // the Windows code for an aborted I/O operation
  for (const CommandError* at = &error; at != nullptr; at = at->cause.get()) {
    // The code and the flag count only when io is set. An empty os_code compares unequal to both
    // numbers, so no has_value check is needed.
    if (at->io && (at->io_interrupted || at->os_code == kInterruptedSystemCall || at->os_code == kOperationAborted)) {
      return true;
    }
    // Catches errors that carry only text, such as those made by plain(). Lowering the text first
    // lets "Interrupted" match as well.
    const std::string lower = platform::text::to_ascii_lower(at->text);
    if (lower.find("interrupted") != std::string::npos || lower.find("cancelled") != std::string::npos) return true;
  }
  return false;
}

CommandError home_dir_missing_error() { return CommandError::plain("Cannot determine home directory"); }

}  // namespace zarn::cli::config_cmd
