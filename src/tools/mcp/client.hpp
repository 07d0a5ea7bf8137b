#pragma once

#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process/command.hpp"
#include "tools/mcp/error.hpp"
#include "tools/mcp/rpc_session.hpp"

// A connected MCP server, shared by the manager and every tool made from it.
//
//   auto client = connect_stdio("node", {"server.js", "stdio"}, {});
//   if (!client) return report(client.error());
//   auto tools = (*client)->list_tools();
//   auto result = (*client)->call_tool("echo", nlohmann::json{{"message", "hi"}});
namespace zarn::tools::mcp {

inline constexpr std::string_view kProtocolVersion = "2025-11-25";
inline constexpr std::string_view kClientName = "zarn";

struct McpTimeouts {
  std::chrono::milliseconds list{std::chrono::seconds(60)};
  std::chrono::milliseconds call{std::chrono::seconds(600)};
};

struct ConnectOptions {
  std::chrono::milliseconds handshake{std::chrono::seconds(10)};
  McpTimeouts timeouts{};
  std::string client_version = "0";
  // The terminal session keeps servers off the screen it draws; elsewhere they share our stderr.
  platform::process::OutputMode server_stderr = platform::process::OutputMode::inherit;
};

class McpClient {
 public:
  McpClient(std::unique_ptr<Transport> transport, McpTimeouts timeouts);

  // The initialize exchange, then notifications/initialized.
  [[nodiscard]] std::expected<void, McpError> initialize(std::string_view client_version,
                                                         std::chrono::steady_clock::time_point deadline);

  // The `tools` array of one tools/list answer (no cursor is followed).
  [[nodiscard]] std::expected<nlohmann::json, McpError> list_tools(std::stop_token stop = {});
  // The tools/call result object, with `content` an array. Absent arguments send none.
  [[nodiscard]] std::expected<nlohmann::json, McpError> call_tool(std::string_view name,
                                                                  std::optional<nlohmann::json> arguments,
                                                                  std::stop_token stop = {});

  const std::string& protocol_version() const { return protocol_version_; }
  // Ends the connection now, as releasing the last holder would.
  void close() { session_.close(); }
  // What the server wrote that was no message, as a sentence (see Transport::stray_output).
  std::string stray_output() { return session_.transport().stray_output(); }

 private:
  [[nodiscard]] RpcResult timed_request(std::string_view method, std::optional<nlohmann::json> params,
                                        std::chrono::milliseconds limit, std::stop_token stop);

  RpcSession session_;
  McpTimeouts timeouts_;
  std::string protocol_version_;
};

using McpClientHandle = std::shared_ptr<McpClient>;

// The client, or the one message that says why there is none.
using ConnectOutcome = std::expected<McpClientHandle, std::string>;

[[nodiscard]] ConnectOutcome connect_stdio(const std::string& command, const std::vector<std::string>& args,
                                           const std::vector<std::pair<std::string, std::string>>& env,
                                           const ConnectOptions& options = {});
[[nodiscard]] ConnectOutcome connect_http(const std::string& url, const std::map<std::string, std::string>& headers,
                                          const ConnectOptions& options = {});

// Reason texts of the header checks; empty when valid.
std::string header_name_problem(std::string_view name);
std::string header_value_problem(std::string_view value);

}  // namespace zarn::tools::mcp
