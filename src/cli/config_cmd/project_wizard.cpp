/*
 * Asks for a project's agents and writes them to its settings file in a single step at the end.
 * The file is checked and the providers are loaded first; then either a preset built from fetched
 * model lists or a loop of agent wizards yields a list of agents. Both paths return the same type,
 * and an empty list means there is nothing to write. An error or Ctrl-C before the write leaves
 * the file as it was.
 */
#include "cli/config_cmd/project_wizard.hpp"

#include <algorithm>

#include "cli/config_cmd/agent_wizard.hpp"
#include "cli/config_cmd/list.hpp"
#include "cli/config_cmd/project_file.hpp"
#include "config/writer.hpp"

namespace zarn::cli::config_cmd {
namespace {

// One model on offer. The provider is kept by name, because several providers may list the same
// model.
struct Candidate {
  std::string provider;
  std::string model;
};

// The name must be in the list, as the search result is used without a check. The caller takes its
// names from this same list.
const config::ProviderConfig& provider_named(const ProviderList& providers, const std::string& name) {
  return std::ranges::find(providers, name, &ProviderList::value_type::first)->second;
}

// Returns an empty list both when no model was found and when the user declines the preview; the
// message is printed here, and the caller then stops without writing.
Outcome<std::vector<config::AgentEntry>> smart_preset(Context& context, const ProviderList& providers) {
  const auto fail = [](const prompt::PromptError& error) { return std::unexpected(CommandError::from(error)); };
  context.console.out("Fetching available models...\n");
  std::vector<Candidate> candidates;
  for (const auto& [name, provider] : providers) {
    // Without a key to list with, the provider is skipped and adds no candidates.
    if (listing_key(provider).empty()) continue;
    for (auto& model : wizard_models(provider).models) candidates.push_back({name, std::move(model)});
  }
  std::vector<config::AgentEntry> agents;
  if (candidates.empty()) {
    context.console.out("Failed to fetch available models. Check provider configuration or use manual creation.\n");
    return agents;
  }
  std::size_t count = 1;
  // Each model can be picked only once, so three agents need at least three candidates. With one
  // or two the preset question is left out.
  if (candidates.size() < 3) {
    context.console.out("Only " + std::to_string(candidates.size()) + " model(s) available, using Single Agent preset.\n");
  } else {
    auto preset = context.prompter.select({.title = "Select preset", .items = {"Single Agent", "Three Agents"}, .selected = 0});
    if (!preset) return fail(preset.error());
    count = *preset == 0 ? 1 : 3;
  }
  // Runs parallel to `candidates` and marks the models already taken by earlier agents.
  std::vector<bool> chosen(candidates.size(), false);
  std::vector<std::string> names;
  for (std::size_t k = 1; k <= count; ++k) {
    // Maps a row of the menu back to its candidate. Once candidate 0 is taken, the rows stand for
    // 1 and 2, so picking row 0 must give candidate 1.
    std::vector<std::size_t> offered;
    std::vector<std::string> labels;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (chosen[i]) continue;
      offered.push_back(i);
      labels.push_back(candidates[i].model + " (" + candidates[i].provider + ")");
    }
    auto picked = context.prompter.select({.title = count == 1 ? "Select model" : "Select model for agent " + std::to_string(k),
                                           .items = labels,
                                           .selected = 0,
                                           .filter = true});
    if (!picked) return fail(picked.error());
    const std::size_t index = offered[*picked];
    chosen[index] = true;
    const Candidate& candidate = candidates[index];
    const config::ProviderConfig& provider = provider_named(providers, candidate.provider);
    // Gets the names given so far, which is why `names` has to grow at the end of every round.
    const std::string name = default_agent_name(candidate.model, names);
    auto thinking = context.prompter.confirm({.title = "Enable thinking for " + name + "?", .default_yes = true});
    if (!thinking) return fail(thinking.error());
    auto api_type = select_openai_api_type(context.prompter, provider.type, provider.base_url);
    if (!api_type) return std::unexpected(api_type.error());
    // The colour follows the agent's number, so the three agents take the first three colours in
    // order. Web search starts switched off and is not asked about.
    agents.push_back({.name = name,
                      .display_name = capitalize_first(name),
                      .provider = candidate.provider,
                      .model = candidate.model,
                      .color = std::string(AGENT_COLORS[k - 1]),
                      .enable_thinking = *thinking,
                      .enable_web_search = false,
                      .api_type = *api_type,
                      .system_prompt = std::nullopt});
    names.push_back(name);
  }
  context.console.out("\n--- Preview ---\n");
  print_agents_table(context.console, agents);
  auto write = context.prompter.confirm({.title = "Write this configuration?", .default_yes = true});
  if (!write) return fail(write.error());
  // Clearing the list is how a refusal reaches the caller, which then also reports that no agents
  // are configured.
  if (!*write) {
    context.console.out("Cancelled.\n");
    agents.clear();
  }
  return agents;
}

// Runs one agent wizard per round and hands it the names and colours used so far. At least one
// agent is made, since the question about another comes at the end of a round. If a later round
// fails, the earlier agents are dropped too, as none has been written yet.
Outcome<std::vector<config::AgentEntry>> manual_setup(Context& context, const ProviderList& providers) {
  std::vector<config::AgentEntry> agents;
  std::vector<std::string> names;
  std::vector<std::string> colors;
  for (std::size_t k = 1;; ++k) {
    if (k > 1) context.console.out("\n");
    context.console.out("Add agent [" + std::to_string(k) + "]\n");
    auto agent = run_agent_wizard(context, providers, names, colors);
    if (!agent) return std::unexpected(agent.error());
    // Name and colour are copied before the agent is moved into the list; after the move its
    // strings could be empty.
    names.push_back(agent->name);
    colors.push_back(agent->color);
    agents.push_back(std::move(*agent));
    auto again = context.prompter.confirm({.title = "Add another agent?", .default_yes = false});
    if (!again) return std::unexpected(CommandError::from(again.error()));
    if (!*again) break;
  }
  return agents;
}

}  // namespace

Outcome<> run_project_wizard(Context& context, const std::filesystem::path& project_path) {
  Console& console = context.console;
  // Done first, so that nobody answers a series of questions for a file that will be refused.
  if (auto fit = check_project_file(project_path); !fit) return fit;
  console.out("\n=== Project Configuration (Agents) ===\n\n");
  auto providers = merged_wizard_providers(project_path);
  if (!providers) return std::unexpected(providers.error());
  // This is a hint and not an error, so the command still ends with exit code 0.
  if (providers->empty()) {
    console.out("No providers configured. Run `zarn config add provider` first.\n");
    return {};
  }
  std::string listing = "Available providers:\n";
  for (const auto& [name, provider] : *providers) {
    listing += "  - " + cell(name) + " (" + provider_type_label(provider.type) + ")\n";
  }
  console.out(listing + "\n");
  auto mode = context.prompter.select({.title = "Select setup mode", .items = {"Smart Preset", "Manual Setup"}, .selected = 0});
  if (!mode) return std::unexpected(CommandError::from(mode.error()));
  auto agents = *mode == 0 ? smart_preset(context, *providers) : manual_setup(context, *providers);
  if (!agents) return std::unexpected(agents.error());
  // Covers a failed fetch and a declined preview; manual setup returns at least one agent.
  if (agents->empty()) {
    console.out("No agents configured.\n");
    return {};
  }
  // One load and one save: refuses a file that already has agents, or whose `agents` or
  // `settings` has a form it would have to replace, and then writes nothing.
  if (auto written = config::write_project_agents(project_path, *agents); !written) {
    return std::unexpected(CommandError::from(written.error()));
  }
  // The summary is built from the agents in memory, and the reply order shown is the order in
  // which they were added.
  std::string summary = "\n--- Agents Summary ---\n" + agents_table(*agents) + "Reply order: ";
  for (std::size_t i = 0; i < agents->size(); ++i) summary += (i == 0 ? "" : " -> ") + cell((*agents)[i].name);
  summary += "\n\nProject configuration saved to " + std::string(kProjectFileText) + "\n";
  console.out(summary);
  return {};
}

}  // namespace zarn::cli::config_cmd
