/*
 * Builds a terminal error's message from the failed operation and its errno's text.
 */
#include "platform/terminal/terminal_error.hpp"

#include "platform/fs/error_text.hpp"

namespace zarn::platform::terminal {

std::string TerminalError::message() const {
  return operation_ + ": " + platform::fs::os_error_text(error_number_);
}

}  // namespace zarn::platform::terminal
