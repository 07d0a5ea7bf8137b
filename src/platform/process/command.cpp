/*
 * Helpers that fill in a Command or check a name for its environment; nothing is started here.
 */
#include "platform/process/command.hpp"

namespace zarn::platform::process {

Command& Command::set_env(std::string name, std::string value) {
  // Appended even when the name is already there; changes apply in order, so the last one wins.
  environment.changes.emplace_back(std::move(name), std::move(value));
  return *this;
}

bool is_variable_name(std::string_view name) {
  return !name.empty() && name.find('=') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

Command shell_command(std::string shell_path, std::string command) {
  Command spec;
  spec.program = std::move(shell_path);
  spec.args = {"-c", std::move(command)};
  return spec;
}

}  // namespace zarn::platform::process
