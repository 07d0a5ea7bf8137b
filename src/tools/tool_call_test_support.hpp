#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"
#include "tools/tool.hpp"

// Helpers for the tools' tests: byte-exact files and calls as the engine makes them, beside the
// shared scratch directory.
namespace zarn::tools::testing {

using zarn::test::TempDir;

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs one call of `tool` on JSON text, as the engine would.
inline ToolResult call_tool(const Tool& tool, std::string_view json_text) {
  ToolCallContext context;
  return tool.call(nlohmann::json::parse(json_text), context)(std::stop_token{});
}

inline nlohmann::json args(std::initializer_list<std::pair<const std::string, nlohmann::json>> members) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : members) object[key] = value;
  return object;
}

inline ToolResult call_tool(const Tool& tool, nlohmann::json arguments) {
  ToolCallContext context;
  return tool.call(std::move(arguments), context)(std::stop_token{});
}

}  // namespace zarn::tools::testing
