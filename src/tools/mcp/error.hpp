#pragma once

#include <string>
#include <string_view>

namespace zarn::tools::mcp {

// The reason every request fails with once the connection has ended.
inline constexpr std::string_view kConnectionClosed = "connection closed";

// Why a request to an MCP server got no usable answer. message() is the display text.
struct McpError {
  std::string text;
  bool timed_out = false;  // no answer came before the request's time limit

  const std::string& message() const { return text; }
};

}  // namespace zarn::tools::mcp
