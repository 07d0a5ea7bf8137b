#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tools/tool.hpp"

// Helpers for the tools' tests: a scratch directory that removes itself and byte-exact files.
namespace zarn::tools::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zarn-tools-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    // Canonical, so expected texts can name it even when TMPDIR is reached through a link.
    path_ = std::filesystem::canonical(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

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
