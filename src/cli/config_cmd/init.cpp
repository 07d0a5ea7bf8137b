/*
 * Runs `config init`: it finds out which of the two settings files exist and starts the wizard for
 * what is missing. A flag limits the run to one file; without a flag the user file comes first,
 * since the project wizard stops when it finds no providers. An existing file is left alone and
 * reported as success.
 */
#include "cli/config_cmd/init.hpp"

#include <system_error>

#include "cli/config_cmd/list.hpp"
#include "cli/config_cmd/project_wizard.hpp"
#include "cli/config_cmd/user_wizard.hpp"
#include "config/raw.hpp"

namespace zarn::cli::config_cmd {
Outcome<> run_init(const InitAction& init, Context& context) {
  const auto user_path = config::user_config_path();
  if (!user_path) return std::unexpected(home_dir_missing_error());
  const bool user_exists = entry_exists(*user_path);
  const bool project_exists = entry_exists(context.project_path);
  Console& console = context.console;

  if (init.user) {
    if (user_exists) {
      console.out("User config already exists. Use `zarn config add/del provider` to modify.\n");
      return {};
    }
    return run_user_wizard(context, *user_path);
  }
  if (init.project) {
    if (project_exists) {
      console.out("Project config already exists. Use `zarn config add/del agent` to modify.\n");
      return {};
    }
    return run_project_wizard(context, context.project_path);
  }
  if (user_exists && project_exists) {
    console.out("Configuration already exists. Use `zarn config add/del` to modify.\n");
    return {};
  }
  // The project file must be missing here, as the case where both exist has returned.
  if (user_exists) return run_project_wizard(context, context.project_path);
  if (auto users = run_user_wizard(context, *user_path); !users) return users;
  if (project_exists) {
    console.out("User configuration complete.\n");
    return {};
  }
  prompt::ConfirmPrompt question = project_init_prompt();
  // The shared prompt defaults to no; here a plain Enter goes on to the project wizard.
  question.default_yes = true;
  auto answer = context.prompter.confirm(question);
  if (!answer) return std::unexpected(CommandError::from(answer.error()));
  if (!*answer) return {};
  return run_project_wizard(context, context.project_path);
}

}  // namespace zarn::cli::config_cmd
