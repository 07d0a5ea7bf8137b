/*
 * Carries out `zarn config add` for a provider or an agent. Both ways first read the names already
 * in use, hand them to a wizard that asks the questions, write the answer to the settings file and
 * then print a confirmation. Each step's error is returned at once, so nothing is confirmed unless
 * the write succeeded.
 */
#include "cli/config_cmd/add.hpp"

#include "cli/config_cmd/agent_wizard.hpp"
#include "cli/config_cmd/list.hpp"
#include "cli/config_cmd/project_file.hpp"
#include "cli/config_cmd/user_wizard.hpp"
#include "config/raw.hpp"
#include "config/writer.hpp"

namespace zarn::cli::config_cmd {
namespace {

Outcome<> add_provider(Context& context) {
  const auto user_path = config::user_config_path();
  if (!user_path) return std::unexpected(home_dir_missing_error());
  auto existing = config::read_providers(*user_path);
  if (!existing) return std::unexpected(CommandError::from(existing.error()));
  // Only names in the user file count as taken. A provider of the same name in the project file is
  // not looked at here; in merged_wizard_providers that one replaces the user's.
  std::vector<std::string> taken;
  for (const auto& entry : *existing) taken.push_back(entry.first);
  auto made = run_provider_wizard(context.prompter, taken);
  if (!made) return std::unexpected(made.error());
  if (auto written = config::add_provider(*user_path, made->name, made->provider); !written) {
    return std::unexpected(CommandError::from(written.error()));
  }
  context.console.out("Added provider \"" + cell(made->name) + "\" (" + provider_type_label(made->provider.type) + ")\n");
  return {};
}

Outcome<> add_agent(Context& context) {
  // Done before the questions, so that an unsuitable project file does not cost the user a full
  // round of answers.
  if (auto fit = check_project_file(context.project_path); !fit) return fit;
  auto providers = merged_wizard_providers(context.project_path);
  if (!providers) return std::unexpected(providers.error());
  // Ends as a success with a hint, not as an error. It also keeps run_agent_wizard from being
  // called with an empty provider list.
  if (providers->empty()) {
    context.console.out("No providers configured. Run `zarn config add provider` first.\n");
    return {};
  }
  auto existing = config::read_agents_settings(context.project_path);
  if (!existing) return std::unexpected(CommandError::from(existing.error()));
  // The two lists are used differently: a taken name is refused, while a used colour is only
  // marked and can still be chosen.
  std::vector<std::string> names;
  std::vector<std::string> colors;
  for (const auto& agent : existing->agents) {
    names.push_back(agent.name);
    colors.push_back(agent.color);
  }
  auto entry = run_agent_wizard(context, *providers, names, colors);
  if (!entry) return std::unexpected(entry.error());
  if (auto written = config::add_agent(context.project_path, *entry); !written) {
    return std::unexpected(CommandError::from(written.error()));
  }
  context.console.out("Added agent \"" + cell(entry->name) + "\"\n");
  return {};
}

}  // namespace

Outcome<> run_add(AddTarget target, Context& context) {
  return target == AddTarget::Provider ? add_provider(context) : add_agent(context);
}

}  // namespace zarn::cli::config_cmd
