#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/config_cmd/context.hpp"
#include "cli/config_cmd/error.hpp"
#include "cli/prompt.hpp"
#include "config/records.hpp"
#include "config/writer.hpp"

// The agent wizard and the pieces both wizards share.
//
//   auto providers = merged_wizard_providers(project_path);
//   auto entry = run_agent_wizard(context, *providers, taken_names, used_colors);
namespace zarn::cli::config_cmd {

using ProviderList = std::vector<std::pair<std::string, config::ProviderConfig>>;

inline constexpr std::array<std::string_view, 7> AGENT_COLORS{"blue",    "green", "cyan", "magenta",
                                                              "yellow", "red",   "white"};

// The key models are listed with: `api_key` when present (even empty), else the value of the
// `api_key_env` variable when set to valid text, else empty (then nothing is asked).
std::string listing_key(const config::ProviderConfig& provider);

struct WizardModels {
  std::vector<std::string> models;
  // Set when `models` are the presets: "could not list models (…); showing presets".
  std::optional<std::string> presets_note;
};

// The provider's models from its endpoint, or its presets when there is no key or the listing
// fails or is empty. Never shows anything.
WizardModels wizard_models(const config::ProviderConfig& provider);

// The providers of the user file and of the project file (which wins), sorted by name.
[[nodiscard]] Outcome<ProviderList> merged_wizard_providers(const std::filesystem::path& project_path);

// "chat" or "responses" for OpenAI (asked only for a compatible endpoint), absent for the others.
[[nodiscard]] Outcome<std::optional<std::string>> select_openai_api_type(prompt::Prompter& prompter,
                                                                       config::ProviderType type,
                                                                       const std::optional<std::string>& base_url);

std::string unique_name(const std::string& name, const std::vector<std::string>& taken);
std::string default_agent_name(const std::string& model, const std::vector<std::string>& taken);
// The first character in its full upper-case mapping ("ß" becomes "SS"), the rest unchanged.
std::string capitalize_first(std::string_view text);

// The refusal of an agent name, or nothing.
std::optional<std::string> validate_agent_name(const std::string& name, const std::vector<std::string>& taken);

// `providers` must not be empty. Notes (presets shown in place of a listing) go to the console.
[[nodiscard]] Outcome<config::AgentEntry> run_agent_wizard(Context& context, const ProviderList& providers,
                                                           const std::vector<std::string>& taken_names,
                                                           const std::vector<std::string>& used_colors);

}  // namespace zarn::cli::config_cmd
