/*
 * Asks for providers one at a time and stores each in the user settings file.
 * `run_provider_wizard` only asks questions and returns a filled record; `run_user_wizard` repeats
 * it, writes after every round and ends with a table read back from the file. The table `kChoices`
 * drives the questions: the row picked sets the type, the suggested name and variable, and which
 * base URL question follows.
 */
#include "cli/config_cmd/user_wizard.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "cli/config_cmd/agent_wizard.hpp"
#include "cli/config_cmd/list.hpp"
#include "config/writer.hpp"
#include "llm/default_hosts.hpp"
#include "platform/text/whitespace.hpp"

namespace zarn::cli::config_cmd {
namespace {

// One row of the type menu with the defaults for the questions after it.
struct ProviderChoice {
  std::string_view label;
  config::ProviderType type;
  std::string_view suggested_name;
  std::string_view variable;
  std::string_view secret_prompt;
};

// The order is that of the menu, and the index of the selection is used directly on this array.
constexpr std::array<ProviderChoice, 5> kChoices{{
    {"Anthropic", config::ProviderType::Anthropic, "anthropic", "ANTHROPIC_API_KEY", "API key"},
    {"OpenAI", config::ProviderType::OpenAi, "openai", "OPENAI_API_KEY", "API key"},
    {"Google", config::ProviderType::Google, "google", "GOOGLE_API_KEY", "API key"},
    {"Vertex Anthropic", config::ProviderType::VertexAnthropic, "vertex-anthropic", "VERTEX_ANTHROPIC_API_KEY",
     "Bearer token"},
    {"OpenAI-Compatible", config::ProviderType::OpenAi, "openai-compatible", "OPENAI_API_KEY", "API key"},
}};
// These two must match the positions in `kChoices`; moving a row without changing them would ask
// the wrong base URL question.
constexpr std::size_t kVertexAnthropic = 3;
// The index is needed because this row has the same provider type as plain OpenAI, so the type
// cannot tell them apart.
constexpr std::size_t kCompatible = 4;

// Gives the address suggested to the user. Vertex Anthropic has no fixed one and yields an empty
// text; its own branch in the wizard does not call this.
std::string default_base_url(config::ProviderType type) {
  switch (type) {
    case config::ProviderType::Anthropic: return std::string(llm::hosts::kAnthropicRoot);
    case config::ProviderType::OpenAi: return std::string(llm::hosts::kOpenAiRoot);
    case config::ProviderType::Google: return "https://" + std::string(llm::hosts::kGeminiHost) + "/v1beta";
    case config::ProviderType::VertexAnthropic: break;
  }
  return {};
}

// As a validator it returns the reason for a refusal, and nullopt accepts the answer.
std::optional<std::string> required(const std::string& answer) {
  if (answer.empty()) return "This value is required";
  return std::nullopt;
}

// An empty text counts as blank too, since `all_of` is true when there is nothing to test.
bool blank(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

}  // namespace

// Names are compared exactly, so "OpenAI" and "openai" can stand side by side.
std::optional<std::string> validate_provider_name(const std::string& name, const std::vector<std::string>& taken) {
  if (name.empty()) return "Name cannot be empty";
  if (std::ranges::find(taken, name) != taken.end()) {
    return "Provider name \"" + name + "\" already exists, please enter a different name";
  }
  return std::nullopt;
}

// Defaults to no; `run_init` switches it to yes before asking.
prompt::ConfirmPrompt project_init_prompt() {
  return {.title = "Initialize agent configuration for current project?", .default_yes = false};
}

// Writes nothing, so an interruption at any question leaves no half-made provider behind. Later
// questions depend on earlier answers, which fixes their order.
Outcome<NewProvider> run_provider_wizard(prompt::Prompter& prompter, const std::vector<std::string>& taken_names) {
  const auto fail = [](const prompt::PromptError& error) { return std::unexpected(CommandError::from(error)); };
  std::vector<std::string> labels;
  for (const auto& choice : kChoices) labels.emplace_back(choice.label);
  auto chosen = prompter.select({.title = "Select provider type", .items = labels, .selected = 0});
  if (!chosen) return fail(chosen.error());
  const ProviderChoice& choice = kChoices[*chosen];
  NewProvider result;
  result.provider.type = choice.type;

  // The suggestion is built from the names already taken, and the validator checks the same list
  // in case the user types another name.
  auto name = prompter.text({.title = "Provider name",
                             .default_value = unique_name(std::string(choice.suggested_name), taken_names),
                             .validate = [&](const std::string& answer) {
                               return validate_provider_name(answer, taken_names);
                             }});
  if (!name) return fail(name.error());
  result.name = *name;

  auto storage = prompter.select(
      {.title = "API key storage method", .items = {"Environment variable", "Store in config file"}, .selected = 0});
  if (!storage) return fail(storage.error());
  // Exactly one of `api_key_env` and `api_key` gets set. For a variable only its name is stored;
  // whether it has a value is not checked here.
  if (*storage == 0) {
    auto variable = prompter.text({.title = "Environment variable name", .default_value = std::string(choice.variable)});
    if (!variable) return fail(variable.error());
    result.provider.api_key_env = *variable;
  } else {
    auto key = prompter.secret({.title = std::string(choice.secret_prompt)});
    if (!key) return fail(key.error());
    result.provider.api_key = *key;
  }

  // A compatible service has no known address, so one is demanded. For Vertex Anthropic an empty
  // or blank answer leaves `base_url` unset.
  if (*chosen == kCompatible) {
    auto url = prompter.text({.title = "Base URL", .validate = required});
    if (!url) return fail(url.error());
    result.provider.base_url = *url;
  } else if (*chosen == kVertexAnthropic) {
    auto url = prompter.text({.title = "Base URL (empty for Google Vertex AI)"});
    if (!url) return fail(url.error());
    if (!blank(*url)) result.provider.base_url = *url;
  } else {
    const std::string fallback = default_base_url(choice.type);
    auto url = prompter.text({.title = "Base URL", .default_value = fallback});
    if (!url) return fail(url.error());
    // The default is not stored: accepting it, or typing the same text, leaves `base_url` unset,
    // and only a different address goes into the file.
    if (*url != fallback) result.provider.base_url = *url;
  }

  // Serves as default and as switch: having a value means the Vertex questions must be asked.
  // Google in Gemini mode leaves it empty and skips them, Google in Vertex mode suggests
  // "us-central1", and Vertex Anthropic suggests "global".
  std::optional<std::string> location_default;
  if (choice.type == config::ProviderType::Google) {
    auto mode = prompter.select({.title = "Google API mode", .items = {"Gemini API", "Vertex AI"}, .selected = 0});
    if (!mode) return fail(mode.error());
    if (*mode == 1) location_default = "us-central1";
  } else if (choice.type == config::ProviderType::VertexAnthropic) {
    location_default = "global";
  }
  if (location_default) {
    auto project = prompter.text({.title = "Vertex AI project ID", .validate = required});
    if (!project) return fail(project.error());
    auto location = prompter.text({.title = "Vertex AI location", .default_value = location_default});
    if (!location) return fail(location.error());
    result.provider.vertex_project = *project;
    result.provider.vertex_location = *location;
  }
  return result;
}

Outcome<> run_user_wizard(Context& context, const std::filesystem::path& user_path) {
  Console& console = context.console;
  console.out("\n=== User Configuration (Providers) ===\n\n");
  // Starts empty because `run_init` comes here only when no user file was found.
  std::vector<std::string> added;
  for (std::size_t round = 1;; ++round) {
    if (round > 1) console.out("\n");
    console.out("Add provider [" + std::to_string(round) + "]\n");
    auto provider = run_provider_wizard(context.prompter, added);
    if (!provider) return std::unexpected(provider.error());
    // Each provider is saved before the next question, so Ctrl-C in the second round keeps the
    // first provider.
    if (auto written = config::add_provider(user_path, provider->name, provider->provider); !written) {
      return std::unexpected(CommandError::from(written.error()));
    }
    console.out("Added provider \"" + cell(provider->name) + "\" (" +
                std::string(config::to_text(provider->provider.type)) + ")\n");
    // Makes the next round refuse this name and suggest a different one.
    added.push_back(provider->name);
    auto again = context.prompter.confirm({.title = "Add another provider?", .default_yes = false});
    if (!again) return std::unexpected(CommandError::from(again.error()));
    if (!*again) break;
  }
  console.out("\n--- Providers Summary ---\n");
  // Read from the file and not from memory, so the table shows what was really stored.
  auto providers = config::read_providers(user_path);
  if (!providers) return std::unexpected(CommandError::from(providers.error()));
  std::string out = pad("Name", 16) + " " + pad("Type", 12) + " " + pad("Key Method", 24) + " Base URL\n";
  out += std::string(72, '-') + "\n";
  for (const auto& [name, provider] : *providers) {
    out += pad(cell(name), 16) + " " + pad(config::to_text(provider.type), 12) + " " + pad(cell(key_method(provider)), 24) +
           " " + (provider.base_url ? cell(*provider.base_url) : "-") + "\n";
  }
  console.out(out + "\n");
  return {};
}

}  // namespace zarn::cli::config_cmd
