#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/error.hpp"
#include "config/records.hpp"

namespace zarn::config {

// A start-up failure whose message is shown after "Error: " as it stands.
struct LoadError {
  std::string message;
};

struct LoadResult {
  LoadedConfig config;
  std::vector<std::string> warnings;  // deprecated-key warnings: user file first, then project
};

// The options of the command line that steer loading, unchanged.
struct LoadOverrides {
  std::optional<std::filesystem::path> config_path = std::nullopt;
  std::optional<std::string> agents = std::nullopt;
  std::optional<std::string> approval_mode = std::nullopt;
};

// The tool names a permission rule may name, handed down by the layers that own the tools; names
// beginning with "mcp_" are always accepted.
struct RuleTools {
  std::vector<std::string_view> known;  // in the order the error message lists them
  std::string_view shell;               // the tool whose rule patterns are shell wildcards
};

// Reads, merges and validates both settings files once at start-up.
[[nodiscard]] std::expected<LoadResult, LoadError> load_and_validate_config(const std::filesystem::path& cwd,
                                                                            const LoadOverrides& overrides,
                                                                            const RuleTools& rule_tools);

// The merge of both files with every default applied, before overrides and validation.
LoadedConfig merge_configs(const UserConfig& user, const ProjectConfig& project);

// The override and validation steps on a merged configuration.
[[nodiscard]] std::expected<void, LoadError> apply_overrides_and_validate(LoadedConfig& config,
                                                                          const LoadOverrides& overrides,
                                                                          const RuleTools& rule_tools);

// Appends every agent missing from settings.reply_order, in file order. Returns the names a
// non-empty order left out, in order; an empty or absent order means file order, so none.
std::vector<std::string> fill_reply_order(LoadedConfig& config);

LoadError config_error_into_app_error(const ConfigError& error);
LoadError config_load_context(const std::filesystem::path& path, const ConfigError& error);

}  // namespace zarn::config
