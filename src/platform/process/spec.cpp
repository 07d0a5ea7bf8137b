/*
 * Builds commands by appending environment changes in call order, where no value means removal,
 * and by wrapping a command line as a single argument after the shell's -c.
 */
#include "platform/process/spec.hpp"

namespace zarn::platform::process {

Spec& Spec::set_env(std::string name, std::string value) {
  environment.changes.emplace_back(std::move(name), std::move(value));
  return *this;
}

Spec& Spec::unset_env(std::string name) {
  environment.changes.emplace_back(std::move(name), std::nullopt);
  return *this;
}

Spec shell_command(std::string shell_path, std::string command) {
  Spec spec;
  spec.program = std::move(shell_path);
  spec.args = {"-c", std::move(command)};
  return spec;
}

}  // namespace zarn::platform::process
