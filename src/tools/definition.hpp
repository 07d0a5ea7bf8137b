#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// The two plain records the LLM layer reads of the tools: how a tool is described to a provider,
// and an image a tool hands back for the model to look at.
namespace zarn::tools {

struct ToolDefinition {
  std::string name;
  std::string description;
  nlohmann::json parameters;  // a JSON Schema object; serialised with its keys sorted

  bool operator==(const ToolDefinition&) const = default;
};

struct ToolImage {
  std::string data;        // the raw file bytes; providers encode them themselves
  std::string media_type;  // "image/png", "image/jpeg", "image/gif" or "image/webp"
  std::optional<std::string> file_name;  // final path component, absent when the path has none

  bool operator==(const ToolImage&) const = default;
};

}  // namespace zarn::tools
