/*
 * Deletes one provider from the user file or one agent from the project file, after the user has
 * picked it from a list and confirmed. Both paths return early with success when there is nothing
 * to delete, and write only after a yes. A no is also a success, while a failed read, prompt or
 * removal comes back as a CommandError.
 */
#include "cli/config_cmd/del.hpp"

#include "cli/config_cmd/agent_wizard.hpp"
#include "cli/config_cmd/list.hpp"
#include "cli/config_cmd/project_file.hpp"
#include "config/raw.hpp"
#include "config/writer.hpp"

namespace zarn::cli::config_cmd {
namespace {

// Agents that use the provider are only named in a warning. The project file is read here but not
// written, so they keep pointing at the deleted name.
Outcome<> del_provider(Context& context) {
  const auto user_path = config::user_config_path();
  if (!user_path) return std::unexpected(home_dir_missing_error());
  auto providers = config::read_providers(*user_path);
  if (!providers) return std::unexpected(CommandError::from(providers.error()));
  if (providers->empty()) {
    context.console.out("No providers to delete.\n");
    return {};
  }
  std::vector<std::string> items;
  for (const auto& [name, provider] : *providers) items.push_back(name + " (" + provider_type_label(provider.type) + ")");
  auto chosen = context.prompter.select({.title = "Select provider to delete", .items = items});
  if (!chosen) return std::unexpected(CommandError::from(chosen.error()));
  // The prompt answers with an index into `items`, which holds one entry per provider in the same
  // order, so it fits `providers` too.
  const std::string& name = (*providers)[*chosen].first;

  // Read before the confirmation, so that a project file that cannot be read stops the command
  // while nothing has been removed.
  auto agents = config::read_agents_settings(context.project_path);
  if (!agents) return std::unexpected(CommandError::from(agents.error()));
  std::string users;
  for (const auto& agent : agents->agents) {
    if (agent.provider == name) users += (users.empty() ? "" : ", ") + cell(agent.name);
  }
  if (!users.empty()) context.console.out("Warning: The following agents use this provider: " + users + "\n");
  auto sure = context.prompter.confirm({.title = "Delete provider \"" + name + "\"?", .default_yes = false});
  if (!sure) return std::unexpected(CommandError::from(sure.error()));
  if (!*sure) {
    context.console.out("Cancelled.\n");
    return {};
  }
  if (auto removed = config::remove_provider(*user_path, name); !removed) {
    return std::unexpected(CommandError::from(removed.error()));
  }
  context.console.out("Deleted provider \"" + cell(name) + "\"\n");
  return {};
}

Outcome<> del_agent(Context& context) {
  // Checked before the first question, so a file that fails the check ends the command before the
  // user has answered anything.
  if (auto fit = check_project_file(context.project_path); !fit) return fit;
  auto read = config::read_agents_settings(context.project_path);
  if (!read) return std::unexpected(CommandError::from(read.error()));
  if (read->agents.empty()) {
    context.console.out("No agents to delete.\n");
    return {};
  }
  std::vector<std::string> items;
  for (const auto& agent : read->agents) items.push_back(agent.name + " (" + agent.provider + "/" + agent.model + ")");
  auto chosen = context.prompter.select({.title = "Select agent to delete", .items = items});
  if (!chosen) return std::unexpected(CommandError::from(chosen.error()));
  const std::string& name = read->agents[*chosen].name;
  if (read->agents.size() == 1) {
    context.console.out("Warning: This is the last agent. Deleting it will prevent zarn from starting.\n");
  }
  auto sure = context.prompter.confirm({.title = "Delete agent \"" + name + "\"?", .default_yes = false});
  if (!sure) return std::unexpected(CommandError::from(sure.error()));
  if (!*sure) {
    context.console.out("Cancelled.\n");
    return {};
  }
  if (auto removed = config::remove_agent(context.project_path, name); !removed) {
    return std::unexpected(CommandError::from(removed.error()));
  }
  context.console.out("Deleted agent \"" + cell(name) + "\"\n");
  return {};
}

}  // namespace

Outcome<> run_del(DelTarget target, Context& context) {
  return target == DelTarget::Provider ? del_provider(context) : del_agent(context);
}

}  // namespace zarn::cli::config_cmd
