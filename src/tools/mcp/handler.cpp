/*
 * Turns an agent tool call into a request on an MCP client and the JSON result into a
 * ToolResponse. call() only packages the work; checking the arguments, sending and converting
 * happen when the returned operation runs. Errors in the call itself become ToolError, while an
 * error the server reports inside its result stays a normal response with is_error set.
 */
#include "tools/mcp/handler.hpp"

#include <fmt/format.h>

#include <utility>

#include "platform/json/json.hpp"
#include "tools/output_limit.hpp"

namespace zarn::tools::mcp {

McpTool::McpTool(std::string llm_name, std::string tool_name, std::string server_name, McpClientHandle client,
                 std::optional<McpToolHints> hints, config::TrustLevel trust)
    : llm_name_(std::move(llm_name)),
      tool_name_(std::move(tool_name)),
      server_name_(std::move(server_name)),
      client_(std::move(client)),
      hints_(std::move(hints)),
      trust_(trust) {}

std::string McpTool::label() const { return fmt::format("mcp:{}/{}", server_name_, tool_name_); }

ToolOperation McpTool::call(nlohmann::json arguments, const ToolCallContext& /*context*/) const {
  // Captures this, so the tool must outlive the operation. Run it once: the arguments are moved
  // out when sent.
  return [this, arguments = std::move(arguments)](std::stop_token stop) mutable -> ToolResult {
    std::optional<nlohmann::json> sent;
    if (arguments.is_object()) {
      sent = std::move(arguments);
    } else if (!arguments.is_null()) {
      return std::unexpected(ToolError::execution_failed(fmt::format(
          "MCP tool arguments must be a JSON object, got: {}", platform::json::dump_json(arguments))));
    }
    auto result = client_->call_tool(tool_name_, std::move(sent), std::move(stop));
    if (!result) {
      return std::unexpected(
          ToolError::execution_failed(fmt::format("call_tool '{}' failed: {}", tool_name_, result.error().message())));
    }
    return tool_response_from_result(*result);
  };
}

ToolResponse tool_response_from_result(const nlohmann::json& result) {
  ToolResponse response;
  // Tracks the first text item separately from the content being empty, so an empty first item
  // still gets its separator: "" and "b" give "\nb". Items that are not text add neither text nor
  // newline, so "a", an image and "b" give "a\nb".
  bool first = true;
  if (auto content = result.find("content"); content != result.end() && content->is_array()) {
    for (const auto& item : *content) {
      if (!item.is_object()) continue;
      auto type = item.find("type");
      if (type == item.end() || *type != "text") continue;
      auto text = item.find("text");
      if (!first) response.content.push_back('\n');
      first = false;
      if (text != item.end() && text->is_string()) response.content += text->get_ref<const std::string&>();
    }
  }
  // Cut after joining, so the limit covers the whole answer and not each item.
  cut_to_output_limit(response.content);
  if (auto flag = result.find("isError"); flag != result.end() && flag->is_boolean()) response.is_error = flag->get<bool>();
  return response;
}

bool is_mcp_tool(const Tool& tool) { return dynamic_cast<const McpTool*>(&tool) != nullptr; }

}  // namespace zarn::tools::mcp
