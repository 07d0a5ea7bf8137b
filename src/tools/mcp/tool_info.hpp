#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace zarn::tools::mcp {

// A tool's behaviour hints, each absent when the server left its key out.
struct McpToolHints {
  std::optional<bool> destructive_hint{};
  std::optional<bool> read_only_hint{};
  std::optional<bool> open_world_hint{};
  std::optional<bool> idempotent_hint{};

  bool operator==(const McpToolHints&) const = default;
};

// One tool as its server listed it; `name` is not sanitised.
struct McpToolInfo {
  std::string name{};
  std::string description{};
  nlohmann::json input_schema = nlohmann::json::object();
  std::optional<McpToolHints> hints{};  // absent without `annotations`

  bool operator==(const McpToolInfo&) const = default;
};

}  // namespace zarn::tools::mcp
