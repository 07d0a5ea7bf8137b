/*
 * Locates, reads and parses the user's settings file, and parses project settings from text the
 * caller supplies. load_user_config runs the chain: user_config_path names the file,
 * read_utf8_file turns it into checked text, and parse_user_config maps that text to a UserConfig,
 * with failures turned into warnings. The project parser hands its error back instead. The
 * deprecated-key scan works on raw text alone, so it also serves a file that does not parse.
 */
#include "config/raw.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/paths.hpp"
#include "config/toml_records.hpp"
#include "platform/fs/error_text.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/whitespace.hpp"

namespace zarn::config {
namespace {

using platform::fs::display_path;

namespace fs = std::filesystem;

struct DeprecatedKey {
  std::string_view key;
  std::string_view warning;
};

// Row order is the order of the warnings. The views point at string literals, so they stay valid
// for the whole run.
constexpr std::array<DeprecatedKey, 2> kDeprecatedKeys{{
    {"shell_allow_commands",
     "配置字段 'shell_allow_commands' 已废弃，请迁移到 [[allow_rules]] 格式。参见 docs/MANUAL_CN.md"},
    {"fetch_allow_domains",
     "配置字段 'fetch_allow_domains' 已废弃，请迁移到 [[allow_rules]] 格式。参见 docs/MANUAL_CN.md"},
}};

// The key has to open the trimmed line and be followed by '=', with blanks allowed between.
// `shell_allow_commands = []` matches, while `shell_allow_commands_x = 1` leaves `_x = 1` after
// the key and does not.
bool assigns_key(std::string_view line, std::string_view key) {
  const std::string_view trimmed = platform::text::trim(line);
  if (!trimmed.starts_with(key)) return false;
  const std::string_view rest = platform::text::trim_start(trimmed.substr(key.size()));
  return rest.starts_with('=');
}

bool text_assigns_key(std::string_view text, std::string_view key) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // A '\r' is dropped only as part of a line ending, so one at the very end of the text stays on
    // its line.
    if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
    if (assigns_key(line, key)) return true;
    if (end == text.size()) break;
    start = end + 1;
  }
  return false;
}


}  // namespace

std::optional<fs::path> user_config_path() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) home = std::getenv("USERPROFILE");
  if (home == nullptr) return std::nullopt;
  return dot_directory(fs::path(home)) / kSettingsFile;
}

std::vector<std::string> scan_deprecated_keys(std::string_view text) {
  std::vector<std::string> warnings;
  for (const auto& row : kDeprecatedKeys) {
    if (text_assigns_key(text, row.key)) warnings.emplace_back(row.warning);
  }
  return warnings;
}

[[nodiscard]] std::expected<std::string, std::string> read_utf8_file(const fs::path& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  struct stat st{};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    // `st` starts zeroed, so when fstat fails S_ISDIR is false and errno is reported. A directory
    // can be opened read-only without an error and has to be refused here.
    const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    return std::unexpected(std::string(std::strerror(error)));
  }
  std::string bytes;
  std::array<char, 64 * 1024> buffer;
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The message is taken before close, which may change errno.
      const std::string error = std::strerror(errno);
      ::close(fd);
      return std::unexpected(error);
    }
    if (n == 0) break;
    bytes.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Checked on the joined bytes, since a multi-byte character may straddle two 64 KiB reads.
  if (!platform::text::is_valid_utf8(bytes)) {
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  }
  return bytes;
}

UserFile load_user_config() {
  const auto path = user_config_path();
  if (!path) return {};
  struct stat st{};
  if (::stat(path->c_str(), &st) != 0) return {};
  auto text = read_utf8_file(*path);
  if (!text) {
    std::fprintf(stderr, "Warning: failed to read %s: %s. Using default config.\n",
                 display_path(*path).c_str(), text.error().c_str());
    return {};
  }
  auto config = parse_user_config(*text);
  if (!config) {
    std::fprintf(stderr, "Warning: failed to parse %s: %s. Using default config.\n",
                 display_path(*path).c_str(), config.error().c_str());
    // Unlike the read failure above, this one still has text to pass on.
    return {.config = {}, .text = std::move(*text)};
  }
  platform::log::info("zarn_config::raw", "Loaded user config",
                      {{"path", display_path(*path)}});
  return {.config = std::move(*config), .text = std::move(*text)};
}

}  // namespace zarn::config

namespace zarn::config {

[[nodiscard]] std::expected<ProjectConfig, ConfigError> parse_project_config(std::string_view text) {
  auto config = platform::toml::parse_and_read<ProjectConfig>(std::string(text));
  if (!config) return std::unexpected(ConfigError::parse(config.error().message()));
  return std::move(*config);
}

[[nodiscard]] std::expected<UserConfig, std::string> parse_user_config(std::string_view text) {
  auto config = platform::toml::parse_and_read<UserConfig>(std::string(text));
  if (!config) return std::unexpected(config.error().message());
  return std::move(*config);
}

}  // namespace zarn::config
