#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/records.hpp"
#include "tools/mcp/client.hpp"
#include "tools/mcp/tool_info.hpp"
#include "tools/tool_set.hpp"

// The configured MCP servers, started once by a front end and kept until it ends.
//
//   McpManager mcp = start_mcp_servers(config.mcp_servers, {.client_version = kVersion});
//   for (const auto& line : mcp.messages) warn(line);
//   register_mcp_tools(mcp.servers, *agent.tool_set);   // while nobody else holds the set
//   // releasing `mcp` shuts the servers down (each stops with its last tool)
namespace zarn::tools::mcp {

struct ConnectedMcpServer {
  std::string name{};
  std::vector<McpToolInfo> tools{};
  McpClientHandle client{};
  config::TrustLevel trust = config::TrustLevel::Confirm;
};

struct McpManager {
  std::vector<ConnectedMcpServer> servers;  // connected and listed, in configuration order
  std::vector<std::string> messages;        // one line per server that cannot be used

  McpManager() = default;
  McpManager(McpManager&& other) noexcept;
  McpManager& operator=(McpManager&& other) noexcept;
  ~McpManager();
};

using McpStartOptions = ConnectOptions;

// Connects every server at the same time, then lists their tools one after another. Never fails:
// every failure becomes a line of `messages`.
[[nodiscard]] McpManager start_mcp_servers(const std::vector<config::McpServerConfig>& configs,
                                           const McpStartOptions& options = {});

struct ConnectResult {
  config::McpServerConfig config;
  ConnectOutcome outcome;
};

// One server: HTTP when `url` is set (even empty), else stdio with the expanded `env`.
[[nodiscard]] ConnectResult connect_mcp_server(config::McpServerConfig config, const ConnectOptions& options = {});

// A "$NAME" value becomes that variable of our own environment (empty, with a WARN, when unset);
// any other value stays as it is.
[[nodiscard]] std::pair<std::string, std::string> expand_mcp_env(std::string_view name, std::string_view value);

// Releases every server entry; a server stops once its tools are released too.
void shutdown_mcp_servers(McpManager& manager);

// The tool as the server described it; an unusable schema becomes {}.
McpToolInfo tool_info_from_listing(const nlohmann::json& tool);

inline constexpr std::size_t kMaxToolNameLength = 64;

// Keeps ASCII letters, digits, "-" and "_"; every other character becomes one "_".
std::string sanitize_mcp_name(std::string_view text);

// "mcp__{server}_{tool}", shortened to 64 characters with a hash of the whole when longer.
std::string mcp_tool_llm_name(std::string_view server_name, std::string_view tool_name);

// Adds the servers' tools to one agent's set; names already in the set are skipped with a WARN.
void register_mcp_tools(const std::vector<ConnectedMcpServer>& servers, ToolSet& set);

}  // namespace zarn::tools::mcp
