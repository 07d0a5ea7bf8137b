#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/enums.hpp"
#include "tools/mcp/client.hpp"
#include "tools/mcp/tool_info.hpp"
#include "tools/tool.hpp"

// One MCP tool as an agent tool: a call becomes tools/call on the server's shared client.
namespace zarn::tools::mcp {

class McpTool final : public Tool {
 public:
  McpTool(std::string llm_name, std::string tool_name, std::string server_name, McpClientHandle client,
          std::optional<McpToolHints> hints, config::TrustLevel trust);

  std::string_view name() const override { return llm_name_; }
  std::string label() const override;
  // A server's own read-only claim is not trusted: under Confirm every call asks.
  bool needs_approval() const override { return trust_ != config::TrustLevel::Auto; }
  // Null sends no arguments, an object is sent as is, anything else fails before sending.
  ToolOperation call(nlohmann::json arguments, const ToolCallContext& context) const override;

  const std::string& tool_name() const { return tool_name_; }
  const std::string& server_name() const { return server_name_; }
  const std::optional<McpToolHints>& hints() const { return hints_; }

 private:
  std::string llm_name_;
  std::string tool_name_;
  std::string server_name_;
  McpClientHandle client_;
  std::optional<McpToolHints> hints_;
  config::TrustLevel trust_;
};

// True for tools made by register_mcp_tools.
bool is_mcp_tool(const Tool& tool);

// The joined text items of a tools/call result, with its error flag.
ToolResponse tool_response_from_result(const nlohmann::json& result);

}  // namespace zarn::tools::mcp
