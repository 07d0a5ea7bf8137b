#pragma once

#include <string>
#include <vector>

#include "platform/process/command.hpp"

// Where every child's environment is built: our own (unless the command asks for an empty one)
// without the withheld variables, then the command's changes.
//
//   withhold_from_children({"ANTHROPIC_API_KEY"});  // when a configuration is taken up
namespace zarn::platform::process {

// The variables no child inherits from us, such as those provider keys are read from; replaces
// the list. A command may still set one of them itself. Names no environment can hold (empty,
// or with '=') are ignored.
void withhold_from_children(std::vector<std::string> names);

// "NAME=value" entries for a child, read from `environ` at the call.
std::vector<std::string> child_environment(const Environment& environment);

}  // namespace zarn::platform::process
