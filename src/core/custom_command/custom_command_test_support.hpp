#pragma once

#include <string>
#include <string_view>

#include "core/custom_command/custom_command.hpp"

// The expansion on its own, for tests and the fuzzer; the session expands through
// resolve_custom_command_input.
namespace zarn::core::custom_command {

// "$ARGUMENTS" becomes the whole argument text, then "$9" down to "$1" the positional words
// (Unicode white space splits them; missing ones become empty), each step over the result of the
// one before.
std::string expand_custom_command(std::string_view body, std::string_view arguments);

}  // namespace zarn::core::custom_command
