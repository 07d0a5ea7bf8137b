#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Whether a newer release has been published, asked of the package registry at most once a day
// (the answer is cached in ~/.zarn/version_check.toml). It never fails: every problem means no
// notice.
//
//   if (auto notice = check_for_update(settings.update_check)) warnings.push_back(*notice);
namespace zarn::cli {

inline constexpr std::string_view kVersionCacheFile = "version_check.toml";
inline constexpr std::string_view kRegistryUrlVariable = "ZARN_UPDATE_REGISTRY_URL";
inline constexpr std::string_view kDefaultRegistryUrl = "https://registry.npmjs.org";
inline constexpr std::string_view kLatestVersionPath = "/@plixworks/zarn/latest";
inline constexpr std::chrono::milliseconds kRegistryTimeout{2000};
inline constexpr std::chrono::seconds kCacheLifetime{86'400};

// What the check reads from the process, gathered once so that tests can give their own.
struct UpdateCheckEnvironment {
  std::optional<std::filesystem::path> home;  // HOME, else USERPROFILE
  std::string registry_url;                   // without the package path
  std::string running_version;
  std::chrono::system_clock::time_point now;

  static UpdateCheckEnvironment from_process();
};

// The notice text, when the registry (or a fresh cache) knows a newer version.
std::optional<std::string> check_for_update(bool enabled);
std::optional<std::string> check_for_update(bool enabled, const UpdateCheckEnvironment& environment);

// Asks the registry; always yields a version (the running one when the query failed) and always
// writes the cache.
std::string fetch_latest_version(const std::filesystem::path& cache_path, std::string_view running_version);
std::string fetch_latest_version(const std::filesystem::path& cache_path, const UpdateCheckEnvironment& environment);

// The "version" text of the registry's answer for the latest release; none when the body is not
// a JSON object holding one.
std::optional<std::string> version_in_registry_answer(std::string_view body);

// Failures are ignored.
void write_version_cache(const std::filesystem::path& cache_path, std::string_view latest_version,
                         std::string_view running_version);
void write_version_cache(const std::filesystem::path& cache_path, std::string_view latest_version,
                         std::string_view running_version, std::chrono::system_clock::time_point checked_at);

enum class VersionOrder { Older, Equal, Newer, NotComparable };
// How `running` stands to `other`: dot-separated unsigned 32-bit parts, missing parts 0, the
// first differing part decides.
VersionOrder compare_versions(std::string_view running, std::string_view other);

// A registry text fit to be shown: at most 64 bytes of ASCII letters, digits, ".", "+" and "-".
bool is_showable_version(std::string_view version);

std::string update_notice(std::string_view latest_version, std::string_view running_version);

// "2026-12-15T10:00:00Z", with 3, 6 or 9 fraction digits when the time needs them.
std::string rfc3339_utc(std::chrono::system_clock::time_point time);
// Any RFC 3339 date-time; none when the text is not one.
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);

}  // namespace zarn::cli
