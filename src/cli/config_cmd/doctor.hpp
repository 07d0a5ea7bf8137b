#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cli/config_cmd/context.hpp"
#include "cli/config_cmd/error.hpp"
#include "config/records.hpp"

// `config doctor`: a checklist of both settings files, keys, the agents' providers and the MCP
// servers' commands, then a verdict. It writes only to standard output and never fails.
namespace zarn::cli::config_cmd {

struct DoctorUserConfig {
  std::map<std::string, config::ProviderConfig> providers;
  std::vector<config::McpServerConfig> mcp_servers;
};

struct DoctorProjectConfig {
  std::vector<config::AgentConfig> agents;
  std::map<std::string, config::ProviderConfig> providers;
  std::vector<config::McpServerConfig> mcp_servers;
};

// Both read a TOML text; the error is the reader's message.
[[nodiscard]] std::expected<DoctorProjectConfig, std::string> visit_doctor_config(std::string_view text);
[[nodiscard]] std::expected<DoctorUserConfig, std::string> visit_doctor_user_config(std::string_view text);

// Whether `which` finds the command on the search path.
using CommandFinder = bool (*)(const std::string& command);
bool which_finds(const std::string& command);

[[nodiscard]] Outcome<> run_doctor(Context& context, CommandFinder finder = which_finds);

}  // namespace zarn::cli::config_cmd
