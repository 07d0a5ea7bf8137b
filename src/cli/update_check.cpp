/*
 * Decides whether to tell the user about a newer release. check_for_update takes the latest
 * version from a small cache file while that is fresh, and otherwise asks the registry and
 * rewrites the file; it then compares that version with the running one and returns a notice only
 * if the running one is older. Nothing on this path reports an error: an unusable cache counts as
 * none, and a failed request yields the running version, which leads to no notice.
 * UpdateCheckEnvironment carries the home directory, registry, version and time, so one set of
 * values holds for the whole check.
 */
#include "cli/update_check.hpp"

#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

#include "cli/command_line_definition.hpp"
#include "config/paths.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/http/client.hpp"
#include "platform/json/json.hpp"
#include "platform/toml/document.hpp"
#include "platform/toml/writer.hpp"

namespace zarn::cli {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

// The cache holds three short lines; anything much larger is not ours.
constexpr std::size_t kMaxCacheBytes = 64 * 1024;
// A longer answer is dropped rather than cut, since half a JSON text is of no use.
constexpr std::size_t kMaxRegistryBody = 1024 * 1024;
// In bytes, and inclusive: a version of exactly 64 is still shown.
constexpr std::size_t kMaxShownVersion = 64;

struct VersionCache {
  std::string latest_version;
  system_clock::time_point checked_at;
  // The version that was running when the file was written. Empty if the file doesn't say, and
  // is_fresh then skips its version test.
  std::string current_version;
};

// Gives a whole cache or none. A file that is missing, too large, not TOML or without a usable
// time makes the caller ask the registry, and that writes a new file over it.
std::optional<VersionCache> read_version_cache(const fs::path& path) {
  auto read = platform::fs::read_file_bounded(path, kMaxCacheBytes, platform::fs::OverLimit::Refuse);
  if (!read) return std::nullopt;
  auto document = platform::toml::parse(std::move(read->bytes));
  if (!document) return std::nullopt;
  const auto& root = document->root().table();
  // Gives nullopt both for a missing key and for a value that is not a string.
  const auto text_of = [&](std::string_view key) -> std::optional<std::string> {
    const auto* value = root.find(key);
    if (value == nullptr || value->string_value() == nullptr) return std::nullopt;
    return *value->string_value();
  };
  auto latest = text_of("latest_version");
  auto checked = text_of("checked_at");
  if (!latest || !checked) return std::nullopt;
  const auto checked_at = parse_rfc3339(*checked);
  if (!checked_at) return std::nullopt;
  VersionCache cache{std::move(*latest), *checked_at, {}};
  // This key may be absent but not of the wrong type. text_of cannot tell the two apart, hence the
  // separate look.
  if (root.find("current_version") != nullptr) {
    auto current = text_of("current_version");
    if (!current) return std::nullopt;
    cache.current_version = std::move(*current);
  }
  return cache;
}

// After an upgrade the running version differs from the cached one, so the old result is dropped
// at once, whatever its age. An age of exactly kCacheLifetime is already too old.
bool is_fresh(const VersionCache& cache, const UpdateCheckEnvironment& environment) {
  if (!cache.current_version.empty() && cache.current_version != environment.running_version) return false;
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(environment.now - cache.checked_at);
  return age < kCacheLifetime;
}

// The whole part must be a number that fits 32 bits. "+5" is 5, since from_chars takes no plus
// sign itself; "0-beta" stops at the "-" and gives nullopt, as do an empty part and 4294967296.
std::optional<std::uint32_t> version_part(std::string_view part) {
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

// Gives at least one part and keeps empty ones: "1..2" is "1", "", "2", and version_part then
// refuses the empty one. The parts point into the given text, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

// Reads exactly `count` digits at `at`.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  // Comes before any character is read, so a caller may ask beyond the end of a short text and
  // simply get nullopt.
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// The user's .zarn directory is made private like the settings editor makes it; its ancestors
// get the usual mode.
void create_cache_directory(const fs::path& directory) {
  // mkdir makes one level at a time, so the path is built up from its root and each missing level
  // is made in turn.
  fs::path current;
  for (const auto& part : directory) {
    current /= part;
    struct stat st {};
    // A directory that already exists keeps its mode. The private mode goes only to the last
    // level, when it is made here.
    if (::stat(current.c_str(), &st) == 0) continue;
    ::mkdir(current.c_str(), current == directory ? 0700 : 0777);
  }
}

// Removes every slash at the end, so "a//" becomes "a" before kLatestVersionPath is joined on.
std::string trimmed_base(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

}  // namespace

UpdateCheckEnvironment UpdateCheckEnvironment::from_process() {
  UpdateCheckEnvironment environment;
  const char* home = std::getenv("HOME");
  // Asked only when HOME is not set. With neither variable, home stays empty and the check ends
  // before it touches a file or the network.
  if (home == nullptr) home = std::getenv("USERPROFILE");
  if (home != nullptr) environment.home = fs::path(home);
  const char* registry = std::getenv(std::string(kRegistryUrlVariable).c_str());
  environment.registry_url = registry != nullptr ? std::string(registry) : std::string(kDefaultRegistryUrl);
  environment.running_version = std::string(kVersion);
  // Taken once: the same moment decides whether the cache is fresh and is written as the new time
  // of checking.
  environment.now = system_clock::now();
  return environment;
}

// Returns before the environment is read when the check is switched off.
std::optional<std::string> check_for_update(bool enabled) {
  if (!enabled) return std::nullopt;
  return check_for_update(enabled, UpdateCheckEnvironment::from_process());
}

std::optional<std::string> check_for_update(bool enabled, const UpdateCheckEnvironment& environment) {
  if (!enabled || !environment.home) return std::nullopt;
  const fs::path cache_path = config::dot_directory(*environment.home) / kVersionCacheFile;
  const auto cache = read_version_cache(cache_path);
  // The registry is asked only when there is no fresh cache. This test has to come first, because
  // fetch_latest_version always makes a request.
  const std::string latest = cache && is_fresh(*cache, environment) ? cache->latest_version
                                                                     : fetch_latest_version(cache_path, environment);
  // The registry's text reaches the terminal: only a plain version may.
  if (!is_showable_version(latest)) return std::nullopt;
  // NotComparable ends here as well, so a version such as "1.2.0-beta" on either side gives no
  // notice unless an earlier part already decides.
  if (compare_versions(environment.running_version, latest) != VersionOrder::Older) return std::nullopt;
  return update_notice(latest, environment.running_version);
}

// Only the version comes from the caller. The registry and the time are those of the process.
std::string fetch_latest_version(const fs::path& cache_path, std::string_view running_version) {
  auto environment = UpdateCheckEnvironment::from_process();
  environment.running_version = std::string(running_version);
  return fetch_latest_version(cache_path, environment);
}

// Checks the shape of the answer, not the version text: any string passes, so a caller that prints
// it must ask is_showable_version first.
std::optional<std::string> version_in_registry_answer(std::string_view body) {
  auto json = platform::json::parse_json(body);
  if (!json || !json->is_object()) return std::nullopt;
  const auto version = json->find("version");
  if (version == json->end() || !version->is_string()) return std::nullopt;
  return version->get<std::string>();
}

std::string fetch_latest_version(const fs::path& cache_path, const UpdateCheckEnvironment& environment) {
  // No answer, a status outside 200 to 299 and a body over the limit all end as nullopt, so the
  // code below has one kind of failure to handle.
  const auto ask = [&]() -> std::optional<std::string> {
    platform::http::HttpClient client;
    platform::http::Request request;
    request.url = trimmed_base(environment.registry_url) + std::string(kLatestVersionPath);
    request.total_timeout = kRegistryTimeout;
    auto response = client.send(std::move(request));
    if (!response || response->status() < 200 || response->status() > 299) return std::nullopt;
    auto body = response->read_all(kMaxRegistryBody);
    if (!body || body->truncated) return std::nullopt;
    return version_in_registry_answer(body->bytes);
  };
  // A failed request is cached too, as the running version. Without that, each start with no
  // network would wait for the request again; now the next try comes when the cache has aged or
  // the version changes.
  std::string latest = ask().value_or(environment.running_version);
  write_version_cache(cache_path, latest, environment.running_version, environment.now);
  return latest;
}

void write_version_cache(const fs::path& cache_path, std::string_view latest_version, std::string_view running_version) {
  write_version_cache(cache_path, latest_version, running_version, system_clock::now());
}

void write_version_cache(const fs::path& cache_path, std::string_view latest_version, std::string_view running_version,
                         system_clock::time_point checked_at) {
  namespace toml = platform::toml;
  // The keys must be the ones read_version_cache looks for. The latest version has not been
  // checked at this point, so each value is written as a quoted TOML string.
  std::string text;
  text += "latest_version = " + toml::basic_string_text(latest_version) + "\n";
  text += "checked_at = " + toml::basic_string_text(rfc3339_utc(checked_at)) + "\n";
  text += "current_version = " + toml::basic_string_text(running_version) + "\n";
  // The directory has to exist before the file is written. The result of the write is dropped:
  // without a cache the next check just asks again.
  if (cache_path.has_parent_path()) create_cache_directory(cache_path.parent_path());
  (void)platform::fs::atomic_write(cache_path, text);
}

VersionOrder compare_versions(std::string_view running, std::string_view other) {
  const auto ours = split_dots(running);
  const auto theirs = split_dots(other);
  const std::size_t count = std::max(ours.size(), theirs.size());
  for (std::size_t i = 0; i < count; ++i) {
    const auto a = version_part(i < ours.size() ? ours[i] : "0");
    const auto b = version_part(i < theirs.size() ? theirs[i] : "0");
    if (!a || !b) return VersionOrder::NotComparable;
    if (*a != *b) return *a < *b ? VersionOrder::Older : VersionOrder::Newer;
  }
  return VersionOrder::Equal;
}

bool is_showable_version(std::string_view version) {
  if (version.empty() || version.size() > kMaxShownVersion) return false;
  for (const char c : version) {
    // Spelled out as ASCII ranges, which no locale can widen. Escape characters, spaces and line
    // ends are all refused, so the text cannot steer the terminal.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '+' || c == '-';
    if (!plain) return false;
  }
  return true;
}

// Puts both texts in unchanged, so the latest version must have passed is_showable_version before.
std::string update_notice(std::string_view latest_version, std::string_view running_version) {
  return "New version v" + std::string(latest_version) + " available (current: v" + std::string(running_version) +
         "). Run: npm update -g @plixworks/zarn";
}

std::string rfc3339_utc(system_clock::time_point time) {
  const auto since = time.time_since_epoch();
  // Rounds down, not towards zero, so the rest is never negative: half a second before the epoch
  // is second -1 plus 500,000,000 nanoseconds.
  auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
  const std::time_t whole = static_cast<std::time_t>(seconds.count());
  std::tm utc{};
  ::gmtime_r(&whole, &utc);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &utc);
  std::string out = buffer;
  if (nanos != 0) {
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, ".%09lld", static_cast<long long>(nanos));
    // Keeps the shortest of three, six or nine digits that loses nothing: 500,000,000 gives
    // ".500", 1,500,000 gives ".001500" and 1 gives ".000000001".
    std::size_t length = 10;  // the point and nine digits
    if (nanos % 1'000'000 == 0) {
      length = 4;
    } else if (nanos % 1'000 == 0) {
      length = 7;
    }
    out.append(fraction, length);
  }
  return out + "Z";
}

// Reads the fields at fixed columns, then an optional fraction, then a zone that must be present.
// It takes more than rfc3339_utc writes, such as a space or small letters as markers and offsets
// from UTC.
std::optional<system_clock::time_point> parse_rfc3339(std::string_view text) {
  const auto year = digits(text, 0, 4);
  const auto month = digits(text, 5, 2);
  const auto day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2);
  const auto minute = digits(text, 14, 2);
  const auto second = digits(text, 17, 2);
  // The order matters: once the seconds have been read, the text has at least 19 characters, so
  // the separators can be looked at without running past the end.
  if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' ||
      text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const char separator = text[10];
  if (separator != 'T' && separator != 't' && separator != ' ') return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  // ok() refuses days such as 30 February. A second of 60, a leap second, is let through and
  // counts as the first second of the next minute.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

  std::size_t at = 19;
  std::int64_t nanos = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    const std::size_t first = at;
    // What the first digit is worth in nanoseconds, so ".5" is 500,000,000. After nine digits it
    // reaches 0, and further digits are read but add nothing.
    std::int64_t scale = 100'000'000;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      nanos += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    // A point must have at least one digit after it.
    if (at == first) return std::nullopt;
  }
  std::int64_t offset_minutes = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    // Both reads check the length, so the colon between them is looked at only when it is there.
    const auto offset_hours = digits(text, at + 1, 2);
    const auto offset_rest = digits(text, at + 4, 2);
    if (!offset_hours || !offset_rest || text[at + 3] != ':' || *offset_hours > 23 || *offset_rest > 59) {
      return std::nullopt;
    }
    // "-05:30" becomes -330 minutes.
    offset_minutes = (*offset_hours * 60 + *offset_rest) * (text[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  // Anything left after the zone makes the whole text invalid.
  if (at != text.size()) return std::nullopt;

  // Subtracting the offset turns local time into UTC: 09:00 at -05:30 is 14:30.
  const auto local = std::chrono::sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
                     std::chrono::seconds(*second) - std::chrono::minutes(offset_minutes);
  // The clock's own tick may be coarser than a nanosecond, so the sum has to be cast to it.
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
      local.time_since_epoch() + std::chrono::nanoseconds(nanos)));
}

}  // namespace zarn::cli
