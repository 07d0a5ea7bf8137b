/*
 * Drives the update check end to end against an HTTP server on loopback, with a temporary home, a
 * fixed clock and a fixed running version, then tests the version and timestamp helpers by
 * themselves. An end-to-end test starts a server, builds an environment from its address and calls
 * check_for_update. The verdict comes from three traces: the notice returned, the number of
 * requests the server saw and the text left in the cache. Time is moved by passing a later
 * instant, so cache expiry needs no waiting.
 */
#include "cli/update_check.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

namespace zarn::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::system_clock;

// The last part has two digits so that numeric and textual order disagree: 0.11.2 is older than
// 0.11.13, though it sorts after it as text.
constexpr std::string_view kRunning = "0.11.13";

// Yields an empty text when the file can't be opened, so a missing cache shows up as a failed
// comparison. Binary mode keeps line ends as written.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A fixed instant with a millisecond part, so the written stamp shows the shortest fraction.
system_clock::time_point noon() { return *parse_rfc3339("2026-12-15T12:00:00.250Z"); }

// A registry stand-in on loopback: answers the latest-version path with `status` and `body`.
class Registry {
 public:
  // The handler holds its own copies of status and body, since it runs on requests that arrive
  // after the constructor has returned.
  Registry(int status, std::string body) {
    server_.get("/@plixworks/zarn/latest", [status, body](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      response.set_content(body, "application/json");
    });
    // The result is kept for the tests to assert on, because ASSERT macros can't be used inside a
    // constructor.
    started_ = server_.start();
  }
  bool started() const { return started_; }
  // Ends without a slash, as the package path that follows begins with one.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  // Tells a cached answer from a fetched one: the count stays put when the cache was used.
  std::size_t requests() const { return server_.requests().size(); }

 private:
  test::LoopbackServer server_;
  bool started_ = false;
};

// GoogleTest builds a new fixture for each test, so each starts with its own home and no cache
// from another test.
class UpdateCheck : public testing::Test {
 protected:
  // Points home at the temporary directory, which keeps the user's real cache out of the tests.
  // The caller gives the time, so that one test can check at several instants.
  UpdateCheckEnvironment environment(const Registry& registry, system_clock::time_point now) const {
    return UpdateCheckEnvironment{.home = home_.path(),
                                  .registry_url = registry.url(),
                                  .running_version = std::string(kRunning),
                                  .now = now};
  }
  fs::path cache_path() const { return home_ / ".zarn/version_check.toml"; }
  void write_cache(std::string_view text) const { home_.write(".zarn/version_check.toml", text); }

  test::TempDir home_;
};

TEST_F(UpdateCheck, ANewerVersionGivesTheNoticeAndIsAskedOnceADay) {
  // The blanks after the closing brace are part of the body: trailing whitespace must not spoil
  // the JSON.
  Registry registry(200, R"({"name": "@plixworks/zarn", "version": "0.12.0"}  )");
  ASSERT_TRUE(registry.started());
  const auto notice = check_for_update(true, environment(registry, noon()));
  EXPECT_EQ(notice, "New version v0.12.0 available (current: v0.11.13). Run: npm update -g @plixworks/zarn");
  EXPECT_EQ(registry.requests(), 1u);
  // Compares the whole file, so key order, quoting and the three-digit fraction are fixed as well.
  EXPECT_EQ(file_text(cache_path()),
            "latest_version = \"0.12.0\"\nchecked_at = \"2026-12-15T12:00:00.250Z\"\ncurrent_version = \"0.11.13\"\n");
  EXPECT_EQ(fs::status(home_ / ".zarn").permissions() & fs::perms::group_all, fs::perms::none);

  // 23 hours is within the 86,400 seconds of kCacheLifetime, so the same notice must come from the
  // cache and the request count must stay at 1.
  EXPECT_EQ(check_for_update(true, environment(registry, noon() + 23h)), notice);
  EXPECT_EQ(registry.requests(), 1u);
}

TEST_F(UpdateCheck, AFailedQueryCachesTheRunningVersion) {
  // The body names a much newer version on purpose: a notice would appear if the error status were
  // overlooked.
  Registry registry(500, "{\"version\": \"9.0.0\"}");
  ASSERT_TRUE(registry.started());
  EXPECT_EQ(check_for_update(true, environment(registry, noon())), std::nullopt);
  EXPECT_EQ(registry.requests(), 1u);
  EXPECT_NE(file_text(cache_path()).find("latest_version = \"0.11.13\"\n"), std::string::npos);
  // The failure was cached as the running version, which compares Equal. An hour later there is
  // thus neither a notice nor a second request.
  EXPECT_EQ(check_for_update(true, environment(registry, noon() + 1h)), std::nullopt);
  EXPECT_EQ(registry.requests(), 1u);
}

TEST_F(UpdateCheck, SwitchedOffReadsAndWritesNothing) {
  Registry registry(200, "{\"version\": \"0.12.0\"}");
  ASSERT_TRUE(registry.started());
  EXPECT_EQ(check_for_update(false, environment(registry, noon())), std::nullopt);
  // Has to come before write_cache below, which creates this directory itself.
  EXPECT_FALSE(fs::exists(home_ / ".zarn"));
  // Even a fresh cache announcing a newer version is not looked at.
  write_cache("latest_version = \"0.12.0\"\nchecked_at = \"2026-12-15T11:00:00Z\"\n");
  EXPECT_EQ(check_for_update(false, environment(registry, noon())), std::nullopt);
  EXPECT_EQ(registry.requests(), 0u);
}

TEST_F(UpdateCheck, NoHomeNoCheck) {
  Registry registry(200, "{\"version\": \"0.12.0\"}");
  ASSERT_TRUE(registry.started());
  auto env = environment(registry, noon());
  // With no home there is no place for a cache, and the registry is then not asked either,
  // although it has a newer version to offer.
  env.home.reset();
  EXPECT_EQ(check_for_update(true, env), std::nullopt);
  EXPECT_EQ(registry.requests(), 0u);
}

struct CacheCase {
  const char* name;
  const char* cache;
  bool asks;  // whether the registry (which answers 0.13.0) is asked
  // Null when no notice is expected.
  const char* notice_version;
};

class UpdateCache : public UpdateCheck, public testing::WithParamInterface<CacheCase> {};

TEST_P(UpdateCache, FreshOrStale) {
  const CacheCase& c = GetParam();
  // Differs from the 0.12.0 in the cache texts, so the version in the notice reveals which source
  // was used.
  Registry registry(200, "{\"version\": \"0.13.0\"}");
  ASSERT_TRUE(registry.started());
  write_cache(c.cache);
  const auto notice = check_for_update(true, environment(registry, noon()));
  EXPECT_EQ(registry.requests(), c.asks ? 1u : 0u);
  if (c.notice_version) {
    EXPECT_EQ(notice, update_notice(c.notice_version, kRunning));
  } else {
    EXPECT_EQ(notice, std::nullopt);
  }
}

// The clock stands at 12:00:00.250 on 15 December. A stamp of 12:00:00.251 the day before is
// 23:59:59.999 old and still fresh; one of .250 is exactly a day old and stale. A stamp in the
// future counts as fresh, and 13:00+02:00 is 11:00 UTC, an hour ago. A missing current_version is
// accepted, but a different one forces a query, as does any text that can't be read in full. The
// last case is fresh, so nothing is asked, yet its version is unfit to show.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateCache,
    testing::Values(
        CacheCase{"TenHoursOldByThisVersion",
                  "latest_version = \"0.12.0\"\nchecked_at = \"2026-12-15T02:00:00Z\"\ncurrent_version = \"0.11.13\"\n",
                  false, "0.12.0"},
        CacheCase{"WrittenByAnotherVersion",
                  "latest_version = \"0.12.0\"\nchecked_at = \"2026-12-15T11:59:00Z\"\ncurrent_version = \"0.11.12\"\n",
                  true, "0.13.0"},
        CacheCase{"CheckedInTheFuture", "latest_version = \"0.12.0\"\nchecked_at = \"2027-01-01T00:00:00Z\"\n", false,
                  "0.12.0"},
        CacheCase{"WithoutCurrentVersion", "latest_version = \"0.12.0\"\nchecked_at = \"2026-12-15T11:00:00Z\"\n",
                  false, "0.12.0"},
        CacheCase{"WithAnOffset", "latest_version = \"0.12.0\"\nchecked_at = \"2026-12-15T13:00:00+02:00\"\n", false,
                  "0.12.0"},
        CacheCase{"JustUnderADay", "latest_version = \"0.12.0\"\nchecked_at = \"2026-12-14T12:00:00.251Z\"\n", false,
                  "0.12.0"},
        CacheCase{"ExactlyADay", "latest_version = \"0.12.0\"\nchecked_at = \"2026-12-14T12:00:00.250Z\"\n", true,
                  "0.13.0"},
        CacheCase{"NotToml", "latest_version = ", true, "0.13.0"},
        CacheCase{"NoStamp", "latest_version = \"0.12.0\"\n", true, "0.13.0"},
        CacheCase{"StampNotADate", "latest_version = \"0.12.0\"\nchecked_at = \"yesterday\"\n", true, "0.13.0"},
        CacheCase{"VersionOfWrongType", "latest_version = 12\nchecked_at = \"2026-12-15T11:00:00Z\"\n", true,
                  "0.13.0"},
        CacheCase{"CurrentOfWrongType",
                  "latest_version = \"0.12.0\"\nchecked_at = \"2026-12-15T11:00:00Z\"\ncurrent_version = 1\n", true,
                  "0.13.0"},
        CacheCase{"KeyTwice", "latest_version = \"0.12.0\"\nlatest_version = \"0.12.0\"\nchecked_at = \"2026-12-15T11:00:00Z\"\n",
                  true, "0.13.0"},
        CacheCase{"CachedOddVersion",
                  "latest_version = \"0.12.0\\u001b[2J\"\nchecked_at = \"2026-12-15T11:00:00Z\"\n", false, nullptr}),
    [](const testing::TestParamInfo<CacheCase>& param_info) { return std::string(param_info.param.name); });

struct AnswerCase {
  const char* name;
  int status;
  // An owning string, because some bodies are joined at run time from kLongVersion.
  std::string body;
  std::string cached;  // latest_version written to the cache; empty: not looked at
  bool notice;
};

class RegistryAnswer : public UpdateCheck, public testing::WithParamInterface<AnswerCase> {};

TEST_P(RegistryAnswer, IsCachedAndJudged) {
  const AnswerCase& c = GetParam();
  Registry registry(c.status, c.body);
  ASSERT_TRUE(registry.started());
  const auto notice = check_for_update(true, environment(registry, noon()));
  EXPECT_EQ(notice.has_value(), c.notice) << notice.value_or("");
  if (notice) {
    EXPECT_EQ(*notice, update_notice(c.cached, kRunning));
  }
  // Cases that leave `cached` empty check only that no notice is given.
  if (!c.cached.empty()) {
    EXPECT_NE(file_text(cache_path()).find("latest_version = \"" + c.cached + "\"\n"), std::string::npos);
  }
}

const std::string kLongVersion = "0.12.0+" + std::string(57, 'a');  // 64 bytes

// Unusable answers leave 0.11.13 in the cache, while a readable older version is cached as it is.
// Beta gives a notice because the first part, 0 against 1, decides before "0-beta" is reached.
// LongestShown is 64 bytes and passes; TooLong adds one letter and is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryAnswer,
    testing::Values(AnswerCase{"Same", 200, R"({"version":"0.11.13"})", "0.11.13", false},
                    AnswerCase{"Older", 200, R"({"version":"0.11.2"})", "0.11.2", false},
                    AnswerCase{"Beta", 200, R"({"version":"1.0.0-beta"})", "1.0.0-beta", true},
                    AnswerCase{"NotJson", 200, "<html>", "0.11.13", false},
                    AnswerCase{"NotAnObject", 200, R"(["0.12.0"])", "0.11.13", false},
                    AnswerCase{"VersionNotAString", 200, R"({"version":12})", "0.11.13", false},
                    AnswerCase{"NoVersion", 200, R"({"latest":"0.12.0"})", "0.11.13", false},
                    AnswerCase{"NotFound", 404, R"({"version":"0.12.0"})", "0.11.13", false},
                    AnswerCase{"LongestShown", 200, R"({"version":")" + kLongVersion + R"("})", kLongVersion, true},
                    AnswerCase{"TooLong", 200, R"({"version":")" + kLongVersion + R"(a"})", "", false},
                    AnswerCase{"EscapeSequence", 200, R"({"version":"0.12.0\u001b]0;x\u0007"})", "", false},
                    AnswerCase{"Space", 200, R"({"version":"0.12.0 now"})", "", false}),
    [](const testing::TestParamInfo<AnswerCase>& param_info) { return std::string(param_info.param.name); });

TEST_F(UpdateCheck, TheRegistryTextIsCachedAsSent) {
  Registry registry(200, R"({"version":"0.12.0\u001b[2J"})");
  ASSERT_TRUE(registry.started());
  EXPECT_EQ(check_for_update(true, environment(registry, noon())), std::nullopt);
  EXPECT_NE(file_text(cache_path()).find("latest_version = \"0.12.0\\u001B[2J\"\n"), std::string::npos)
      << file_text(cache_path());
}

TEST_F(UpdateCheck, AnUnreachableRegistryCachesTheRunningVersion) {
  UpdateCheckEnvironment env{.home = home_.path(),
                             .registry_url = "http://127.0.0.1:9",
                             .running_version = std::string(kRunning),
                             .now = noon()};
  // Called directly to see the fallback value itself. The .zarn directory doesn't exist yet, so
  // writing the cache has to create it.
  EXPECT_EQ(fetch_latest_version(cache_path(), env), kRunning);
  EXPECT_NE(file_text(cache_path()).find("latest_version = \"0.11.13\"\n"), std::string::npos);
}

// The request has a whole-request limit: a registry that never answers ends in no notice.
TEST_F(UpdateCheck, AStalledRegistryGivesNoNotice) {
  test::LoopbackServer server;
  server.get("/@plixworks/zarn/latest", [&server](const httplib::Request&, httplib::Response& response) {
    // Far longer than the two seconds of kRegistryTimeout, so the newer version below comes too
    // late to count.
    server.pause_for(30s);
    response.set_content(R"({"version":"0.12.0"})", "application/json");
  });
  ASSERT_TRUE(server.start());
  UpdateCheckEnvironment env{.home = home_.path(),
                             .registry_url = server.url("/"),
                             .running_version = std::string(kRunning),
                             .now = noon()};
  EXPECT_EQ(check_for_update(true, env), std::nullopt);
  EXPECT_NE(file_text(cache_path()).find("latest_version = \"0.11.13\"\n"), std::string::npos);
}

TEST(UpdateCheckCache, AnUnwritableCacheIsIgnored) {
  test::TempDir dir;
  dir.write("file", "x");
  write_version_cache(dir / "file/version_check.toml", "1", "2");  // the parent is a file
  // The failed write must also leave the file that blocks the path as it was.
  EXPECT_EQ(dir.read("file"), "x");
}

struct CompareCase {
  const char* other;
  VersionOrder order;  // of the running version 0.11.13 to `other`
};

TEST(VersionComparison, Table) {
  const CompareCase cases[] = {
      {"0.11.13", VersionOrder::Equal},        {"0.11.2", VersionOrder::Newer},
      {"0.12", VersionOrder::Older},           {"0.11.13-beta", VersionOrder::NotComparable},
      {"1.0.0-beta", VersionOrder::Older},     {"0.11.13.1", VersionOrder::Older},
      {"0.11.13.0", VersionOrder::Equal},      {"0.12.beta", VersionOrder::Older},
      {"+0.+11.+14", VersionOrder::Older},     {"0.11", VersionOrder::Newer},
      {"", VersionOrder::NotComparable},       {"0..13", VersionOrder::NotComparable},
      {"0.+.13", VersionOrder::NotComparable}, {"0.-11.13", VersionOrder::NotComparable},
      {"0.11.4294967295", VersionOrder::Older}, {"0.11.4294967296", VersionOrder::NotComparable},
      {"0.11.13 ", VersionOrder::NotComparable}, {"v0.12.0", VersionOrder::NotComparable},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_versions(kRunning, c.other), c.order) << c.other;
  EXPECT_EQ(compare_versions("0.11.13-dev", "0.12.0"), VersionOrder::Older);  // decided before the odd part
  // The first two parts tie here, so "13-dev" has to be read and can't be.
  EXPECT_EQ(compare_versions("0.11.13-dev", "0.11.14"), VersionOrder::NotComparable);
}

TEST(VersionComparison, ShowableVersions) {
  EXPECT_TRUE(is_showable_version("1.2.3-rc.1+build.5"));
  EXPECT_TRUE(is_showable_version(std::string(64, '1')));
  EXPECT_FALSE(is_showable_version(std::string(65, '1')));
  EXPECT_FALSE(is_showable_version(""));
  EXPECT_FALSE(is_showable_version("1.2\n"));
  EXPECT_FALSE(is_showable_version("1.2_3"));
  // The two bytes are one accented letter in UTF-8; letters outside ASCII are refused.
  EXPECT_FALSE(is_showable_version("1.\xc3\xa9"));
}

TEST(Rfc3339, WrittenWithTheShortestFraction) {
  const auto base = *parse_rfc3339("2026-01-02T03:04:05Z");
  EXPECT_EQ(rfc3339_utc(base), "2026-01-02T03:04:05Z");
  // Fractions grow in steps of three digits, hence .120 and not .12.
  EXPECT_EQ(rfc3339_utc(base + 120ms), "2026-01-02T03:04:05.120Z");
  EXPECT_EQ(rfc3339_utc(base + 7us), "2026-01-02T03:04:05.000007Z");
  // Compiles only where the system clock counts in nanoseconds or finer, since a coarser time
  // point takes no implicit conversion.
  EXPECT_EQ(rfc3339_utc(base + 1ns), "2026-01-02T03:04:05.000000001Z");
  EXPECT_EQ(rfc3339_utc(system_clock::time_point{}), "1970-01-01T00:00:00Z");
}

TEST(Rfc3339, Reading) {
  const auto base = *parse_rfc3339("2026-01-02T03:04:05Z");
  EXPECT_EQ(parse_rfc3339("2026-01-02t03:04:05z"), base);
  EXPECT_EQ(parse_rfc3339("2026-01-02 05:04:05+02:00"), base);
  // Adding the four hours back carries the time past midnight into 2 January.
  EXPECT_EQ(parse_rfc3339("2026-01-01T23:04:05-04:00"), base);
  EXPECT_EQ(parse_rfc3339("2026-01-02T03:04:05.5Z"), base + 500ms);
  // More than nine digits are accepted, but the tenth has no effect on the result.
  EXPECT_EQ(parse_rfc3339("2026-01-02T03:04:05.1234567891Z"), base + 123456789ns);
  // In order: nothing, no time, no offset, a day February lacks, hour 24, a point without digits,
  // an offset without its colon, a trailing space and a wrong separator.
  for (const char* bad : {"", "2026-01-02", "2026-01-02T03:04:05", "2026-02-30T00:00:00Z", "2026-01-02T24:00:00Z",
                          "2026-01-02T03:04:05.Z", "2026-01-02T03:04:05+0200", "2026-01-02T03:04:05Z ",
                          "2026-01-02X03:04:05Z"}) {
    EXPECT_EQ(parse_rfc3339(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace zarn::cli
