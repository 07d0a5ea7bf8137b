#pragma once

#include <optional>
#include <string>
#include <vector>

// The names the agents get for the servers' tools, worked out as register_mcp_tools does, so a
// listing shows what the agents can call.
//
//   const auto names = mcp_tool_names(manager.servers);
//   if (names[s][t].taken_by) show("skipped: " + names[s][t].llm_name + " is already " + *names[s][t].taken_by);
namespace zarn::tools::mcp {

// Of manager.hpp, whose source works the names out for both.
struct ConnectedMcpServer;

// A listed tool as the agents get it: the name the models call it by, and the label
// ("mcp:{server}/{tool}") of the earlier tool that claimed that name first, which makes
// register_mcp_tools skip this one.
struct McpToolName {
  std::string llm_name;
  std::optional<std::string> taken_by;
};

// For each server, its tools in listing order, as register_mcp_tools registers them in a set
// that holds no MCP tool yet. Logs nothing.
std::vector<std::vector<McpToolName>> mcp_tool_names(const std::vector<ConnectedMcpServer>& servers);

}  // namespace zarn::tools::mcp
