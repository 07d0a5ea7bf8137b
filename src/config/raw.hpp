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

// $HOME/.zarn/settings.toml, else $USERPROFILE/.zarn/settings.toml; a set but empty HOME counts.
std::optional<std::filesystem::path> user_config_path();

// The user file's settings, and its text when it could be read, so that the caller can scan it
// without reading the file again.
struct UserFile {
  UserConfig config;
  std::optional<std::string> text;
};

// Reads the user file leniently: a missing file is silent, an unreadable or invalid one prints
// one warning on standard error; either way the config is complete (empty on failure).
UserFile load_user_config();

// Maps a project file's text strictly; the error is a Parse error with the reader's message.
[[nodiscard]] std::expected<ProjectConfig, ConfigError> parse_project_config(std::string_view text);

// Maps a user file's text; the error message is the reader's text.
[[nodiscard]] std::expected<UserConfig, std::string> parse_user_config(std::string_view text);

// Warnings for keys that are no longer supported, in a fixed order, at most one per key.
std::vector<std::string> scan_deprecated_keys(std::string_view text);

// Reads a whole file as UTF-8 text; the error is the operating system's (or an encoding) text.
[[nodiscard]] std::expected<std::string, std::string> read_utf8_file(const std::filesystem::path& path);

}  // namespace zarn::config
