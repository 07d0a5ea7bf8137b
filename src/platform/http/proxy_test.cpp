/*
 * Runs proxy_from_environment over a table of small environments and compares both resulting
 * settings. The variables come from a map instead of the real process environment, so the outcome
 * does not depend on the machine running the tests.
 */
#include "platform/http/proxy.hpp"

#include <gtest/gtest.h>

#include <map>

namespace zarn::platform::http {
namespace {

EnvLookup fake_env(std::map<std::string, std::string> values) {
  // The closure owns the map, so the lookup stays valid after fake_env returns. A name mapped to
  // "" comes back as an empty string, not as nullopt, which lets a case tell empty from absent.
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    const auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

struct Case {
  const char* name;
  std::map<std::string, std::string> env;
  const char* scheme;
  const char* proxy;
  const char* no_proxy;
};

class ProxyFromEnvironment : public ::testing::TestWithParam<Case> {};

TEST_P(ProxyFromEnvironment, PicksTheVariable) {
  const auto& c = GetParam();
  const ProxySettings settings = proxy_from_environment(c.scheme, fake_env(c.env));
  EXPECT_EQ(settings.proxy, c.proxy);
  EXPECT_EQ(settings.no_proxy, c.no_proxy);
}

// Two cases guard precedence across names: https does not borrow http_proxy, and upper-case
// HTTPS_PROXY still beats lower-case all_proxy.
INSTANTIATE_TEST_SUITE_P(
    Variables, ProxyFromEnvironment,
    ::testing::Values(
        Case{"none", {}, "https", "", ""},
        Case{"upper_case_http", {{"HTTP_PROXY", "http://up:1"}}, "http", "http://up:1", ""},
        Case{"upper_case_https", {{"HTTPS_PROXY", "http://up:2"}}, "https", "http://up:2", ""},
        Case{"lower_case_wins", {{"https_proxy", "http://low:1"}, {"HTTPS_PROXY", "http://up:1"}}, "https",
             "http://low:1", ""},
        Case{"empty_lower_case_counts_as_unset", {{"http_proxy", ""}, {"HTTP_PROXY", "http://up:1"}}, "http",
             "http://up:1", ""},
        Case{"scheme_specific_only", {{"http_proxy", "http://plain:1"}}, "https", "", ""},
        Case{"all_proxy_fallback", {{"ALL_PROXY", "socks5h://all:1"}}, "https", "socks5h://all:1", ""},
        Case{"specific_beats_all", {{"all_proxy", "http://all:1"}, {"HTTPS_PROXY", "http://up:1"}}, "https",
             "http://up:1", ""},
        Case{"no_proxy_upper", {{"NO_PROXY", "localhost,.internal"}}, "https", "", "localhost,.internal"},
        Case{"no_proxy_lower_wins", {{"no_proxy", "a"}, {"NO_PROXY", "b"}}, "http", "", "a"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace zarn::platform::http
