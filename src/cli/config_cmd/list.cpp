/*
 * Prints the configured agents or providers as tables and supplies the formatting and key checks
 * that the wizards share. A listing reads the settings, passes values from them through `cell` and
 * then `pad`, collects the text in one string and writes it once. An empty listing is a hint and a
 * success, while a failed read becomes a `CommandError`. The environment is read anew at each key
 * check, so a result holds only for that moment.
 */
#include "cli/config_cmd/list.hpp"

#include <cstdlib>
#include <system_error>

#include "config/raw.hpp"
#include "platform/text/code_points.hpp"
#include "platform/text/terminal_sanitize.hpp"
#include "platform/text/utf8.hpp"

namespace zarn::cli::config_cmd {

std::string provider_type_label(config::ProviderType type) {
  // There is no default case, so compilers that check enum switches can point here when a type is
  // added.
  switch (type) {
    case config::ProviderType::OpenAi: return "OpenAI";
    case config::ProviderType::Anthropic: return "Anthropic";
    case config::ProviderType::Google: return "Google";
    case config::ProviderType::VertexAnthropic: break;
  }
  return "Vertex Anthropic";
}

std::string pad(std::string_view text, std::size_t width) {
  std::string out(text);
  const std::size_t count = platform::text::char_count(text);
  // The test guards the unsigned subtraction: 15 characters in a width of 12 would otherwise wrap
  // round to a huge count.
  if (count < width) out.append(width - count, ' ');
  return out;
}

std::string cell(std::string_view text) { return platform::text::sanitize_for_single_line(text); }

// `symlink_status` does not follow a final link, so a dangling link still counts as an entry and
// `config init` will not set up a file over it.
bool entry_exists(const std::filesystem::path& path) {
  std::error_code error;
  (void)std::filesystem::symlink_status(path, error);
  return !error;
}

// A variable set to nothing gives an empty string, not nullopt; callers rely on this to tell
// "empty" from "not set". The text is copied because later changes to the environment can
// invalidate the pointer from `getenv`.
std::optional<std::string> env_text(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr || !platform::text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::string agents_table(const std::vector<config::AgentEntry>& entries) {
  std::string out = pad("Name", 12) + " " + pad("Display", 12) + " " + pad("Provider", 12) + " " + pad("Model", 24) +
                    " " + pad("Color", 10) + " " + pad("Thinking", 9) + " Web\n";
  // The columns and the blanks before "Web" take 85 characters, so 90 dashes span the whole
  // header. A value longer than its column pushes the rest of its row to the right.
  out += std::string(90, '-') + "\n";
  for (const auto& entry : entries) {
    out += pad(cell(entry.name), 12) + " " + pad(cell(entry.display_name), 12) + " " + pad(cell(entry.provider), 12) +
           " " + pad(cell(entry.model), 24) + " " + pad(cell(entry.color), 10) + " " +
           pad(entry.enable_thinking ? "yes" : "no", 9) + " " + (entry.enable_web_search ? "yes" : "no") + "\n";
  }
  return out;
}

void print_agents_table(Console& console, const std::vector<config::AgentEntry>& entries) {
  console.out(agents_table(entries));
}

// `api_key` is looked at first and ends the check even when empty: with an empty `api_key` and a
// variable that is set, the key still counts as missing.
KeyStatus startup_key_status(const config::ProviderConfig& provider) {
  if (provider.api_key) {
    if (provider.api_key->empty()) return {true, "api_key is empty"};
    return {false, "API key configured (config file)"};
  }
  if (!provider.api_key_env) return {true, "no API key configured"};
  const auto value = env_text(*provider.api_key_env);
  if (!value) return {true, *provider.api_key_env + " not set"};
  if (value->empty()) return {true, *provider.api_key_env + " is set but empty"};
  return {false, *provider.api_key_env + " is set"};
}

// The order is the reverse of `startup_key_status`: a named variable is shown even when `api_key`
// is set too. The mark tells only whether the variable has a readable value, so a variable set to
// nothing still gets ✅.
std::string key_method(const config::ProviderConfig& provider) {
  if (provider.api_key_env) {
    return "env: " + *provider.api_key_env + " " + (env_text(*provider.api_key_env) ? "✅" : "❌");
  }
  if (provider.api_key) return "config file";
  return "none";
}

namespace {

Outcome<> list_agents(Context& context) {
  auto read = config::read_agents_settings(context.project_path);
  if (!read) return std::unexpected(CommandError::from(read.error()));
  if (read->agents.empty()) {
    context.console.out("No agents configured. Run `zarn config init` or `zarn config add agent` to add one.\n");
    return {};
  }
  // The agents are copied into the entry type the wizards use, so that both share `agents_table`.
  // The two fields left at nullopt have no column there.
  std::vector<config::AgentEntry> entries;
  for (const auto& agent : read->agents) {
    entries.push_back({.name = agent.name,
                       .display_name = agent.display_name,
                       .provider = agent.provider,
                       .model = agent.model,
                       .color = agent.color,
                       .enable_thinking = agent.enable_thinking,
                       .enable_web_search = agent.enable_web_search,
                       .api_type = std::nullopt,
                       .system_prompt = std::nullopt});
  }
  std::string out = agents_table(entries);
  const auto& order = read->settings.reply_order;
  if (!order.empty()) {
    out += "\nReply order: ";
    // The arrow goes before every name but the first, so a, b, c prints as "a -> b -> c".
    for (std::size_t i = 0; i < order.size(); ++i) out += (i == 0 ? "" : " -> ") + cell(order[i]);
    out += "\n";
  }
  context.console.out(out);
  return {};
}

// Only the user file is read here; the project path in the context plays no part.
Outcome<> list_providers(Context& context) {
  const auto path = config::user_config_path();
  if (!path) return std::unexpected(home_dir_missing_error());
  auto providers = config::read_providers(*path);
  if (!providers) return std::unexpected(CommandError::from(providers.error()));
  if (providers->empty()) {
    context.console.out("No providers configured. Run `zarn config add provider` to add one.\n");
    return {};
  }
  std::string out = pad("Name", 16) + " " + pad("Type", 12) + " " + pad("Key Method", 28) + " Base URL\n";
  out += std::string(76, '-') + "\n";
  for (const auto& [name, provider] : *providers) {
    // The key method contains a variable name taken from the settings, so it goes through `cell`
    // as well. The type label is one of four fixed texts and needs no cleaning.
    out += pad(cell(name), 16) + " " + pad(provider_type_label(provider.type), 12) + " " +
           pad(cell(key_method(provider)), 28) + " " + (provider.base_url ? cell(*provider.base_url) : "-") + "\n";
  }
  context.console.out(out);
  return {};
}

}  // namespace

Outcome<> run_list(ListTarget target, Context& context) {
  return target == ListTarget::Agents ? list_agents(context) : list_providers(context);
}

}  // namespace zarn::cli::config_cmd
