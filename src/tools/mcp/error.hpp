#pragma once

#include <string>

namespace zarn::tools::mcp {

// Why a request to an MCP server got no usable answer. message() is the display text.
struct McpError {
  std::string text;
  bool timed_out = false;  // no answer came before the request's time limit

  const std::string& message() const { return text; }
};

}  // namespace zarn::tools::mcp
