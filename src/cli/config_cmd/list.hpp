#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/command_line.hpp"
#include "cli/config_cmd/context.hpp"
#include "cli/config_cmd/error.hpp"
#include "config/records.hpp"
#include "config/writer.hpp"

// `config list providers|agents`, the agent table of the project wizard's preview and the key
// status of a provider.
namespace zarn::cli::config_cmd {

[[nodiscard]] Outcome<> run_list(ListTarget target, Context& context);

// Header, rule and one row per entry.
std::string agents_table(const std::vector<config::AgentEntry>& entries);
void print_agents_table(Console& console, const std::vector<config::AgentEntry>& entries);

struct KeyStatus {
  bool missing = false;
  std::string text;
  friend bool operator==(const KeyStatus&, const KeyStatus&) = default;
};

// The key as start-up takes it: a set `api_key` decides and must not be empty; otherwise the
// variable must be set and non-empty. An agent that start-up would skip is never "found".
KeyStatus startup_key_status(const config::ProviderConfig& provider);

// "env: NAME ✅", "env: NAME ❌", "config file" or "none".
std::string key_method(const config::ProviderConfig& provider);

// "OpenAI", "Anthropic", "Google" or "Vertex Anthropic".
std::string provider_type_label(config::ProviderType type);

// `text` padded with blanks to `width` characters (code points); a longer text stays whole.
std::string pad(std::string_view text, std::size_t width);

// Safe for the terminal and one line: values from settings files pass through this.
std::string cell(std::string_view text);

// A settings file exists when its path names any entry whose metadata can be read.
bool entry_exists(const std::filesystem::path& path);

// The value of an environment variable when it is set to valid UTF-8.
std::optional<std::string> env_text(const std::string& name);

}  // namespace zarn::cli::config_cmd
