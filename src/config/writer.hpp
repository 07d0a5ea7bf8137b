#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/error.hpp"
#include "config/records.hpp"
#include "platform/toml/document.hpp"

// The settings editor: each operation loads the whole file, changes it in memory and saves it,
// so every byte it does not mean to change stays as written. A failure before the save writes
// nothing.
//
//   auto added = add_agent(project / ".zarn/settings.toml", entry);
//   if (!added) print_error(added.error().message());
//
//   auto document = load_config_document(path);          // several changes, one save
//   if (document && build_agent_table(*document, a) && build_agent_table(*document, b)) …
//   save_config_document(path, *document);
namespace zarn::config {

using ConfigDocument = platform::toml::Document;

// The keys the editor writes for one new agent.
struct AgentEntry {
  std::string name;
  std::string display_name;
  std::string provider;
  std::string model;
  std::string color;
  bool enable_thinking = false;
  bool enable_web_search = false;
  std::optional<std::string> api_type;  // "chat" or "responses"
  std::optional<std::string> system_prompt;
};

// The part of a project file the agent commands read.
struct RawAgentsSettings {
  struct ReplyOrder {
    std::vector<std::string> reply_order;
  };
  std::vector<AgentConfig> agents;
  ReplyOrder settings;
};

// A missing file (or one whose existence cannot be established) is an empty document.
[[nodiscard]] std::expected<ConfigDocument, ConfigError> load_config_document(const std::filesystem::path& path);

// Creates missing parent directories and replaces the file atomically (a symbolic link is
// written through to its target; an existing file keeps its mode). A file holding an `api_key`
// loses its group and other permission bits (a new one is 0600), and a `~/.zarn` made here is
// 0700. Every failure is a Read error.
[[nodiscard]] std::expected<void, ConfigError> save_config_document(const std::filesystem::path& path,
                                                                    const ConfigDocument& document);

[[nodiscard]] std::expected<void, ConfigError> add_provider(const std::filesystem::path& path, const std::string& name,
                                                            const ProviderConfig& provider);
[[nodiscard]] std::expected<void, ConfigError> remove_provider(const std::filesystem::path& path,
                                                               const std::string& name);

// Appends one [[agents]] table. Fails only with Validation "'agents' is not an array of tables"
// when `agents` has another form (it is never replaced); the document is then unchanged.
[[nodiscard]] std::expected<void, ConfigError> build_agent_table(ConfigDocument& document, const AgentEntry& entry);

[[nodiscard]] std::expected<void, ConfigError> add_agent(const std::filesystem::path& path, const AgentEntry& entry);
[[nodiscard]] std::expected<void, ConfigError> remove_agent(const std::filesystem::path& path,
                                                            const std::string& name);
// What add_agent and write_project_agents would refuse for the form of the file, asked before
// anyone answers questions: `agents` that is no array of tables, `settings` that is no table, a
// `reply_order` given as a table. A missing file passes.
[[nodiscard]] std::expected<void, ConfigError> check_agent_forms(const std::filesystem::path& path);
// `entries` must not be empty.
[[nodiscard]] std::expected<void, ConfigError> write_project_agents(const std::filesystem::path& path,
                                                                    const std::vector<AgentEntry>& entries);

// The providers of a file, in no defined order; a missing file gives none. The rest of the file
// need only be valid TOML.
[[nodiscard]] std::expected<std::vector<std::pair<std::string, ProviderConfig>>, ConfigError> read_providers(
    const std::filesystem::path& path);
// The agents and the reply order of a file; a missing file gives neither.
[[nodiscard]] std::expected<RawAgentsSettings, ConfigError> read_agents_settings(const std::filesystem::path& path);

}  // namespace zarn::config
