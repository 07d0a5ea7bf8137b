/*
 * Runs small TOML texts through parse_project_config and checks the records that come out, or the
 * message when reading fails. The cases pin down which keys may be missing, how the array form
 * maps to fields, and that unknown keys are passed over.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/raw.hpp"

namespace zarn::config {
namespace {

using ::testing::HasSubstr;

// Gives a marker on success, so a text that parses by mistake fails the substring check with a
// readable value.
std::string parse_error(const std::string& text) {
  auto result = parse_project_config(text);
  return result ? "<parsed>" : result.error().message();
}

TEST(ConfigRecords, DefaultsAndOptionalValues) {
  auto config = parse_project_config(
      "[settings.retry]\nbackoff_base_secs = 5\n"
      "[[agents]]\nname = \"a\"\ndisplay_name = \"A\"\nprovider = \"p\"\nmodel = \"m\"\ncolor = \"red\"\n"
      "[agents.sampling]\ntemperature = 1\nstop_sequences = []\n"
      "[providers.p]\ntype = \"openai\"\nextra_headers = {}\n"
      "[skills]\n"
      "[[mcp_servers]]\nname = \"only\"\n");
  ASSERT_TRUE(config) << config.error().message();
  // The integer 5 is accepted for a double, and the five keys left out keep their defaults.
  EXPECT_EQ(config->settings.retry, (RetryConfig{3, 2, 5.0, 3.0, 2.0, 60}));
  const AgentConfig& a = config->agents.at(0);
  EXPECT_TRUE(a.tools);
  EXPECT_FALSE(a.enable_thinking);
  EXPECT_FALSE(a.api_type.has_value());
  ASSERT_TRUE(a.sampling.has_value());
  EXPECT_EQ(a.sampling->temperature, 1.0);
  // A written empty list is present, unlike max_tokens below, which was not given.
  EXPECT_EQ(a.sampling->stop_sequences, std::vector<std::string>{});
  EXPECT_FALSE(a.sampling->max_tokens.has_value());
  ASSERT_TRUE(config->providers.at("p").extra_headers.has_value());
  EXPECT_TRUE(config->skills->enabled);
  EXPECT_TRUE(config->mcp_servers.at(0).args.empty());
  EXPECT_FALSE(config->mcp_servers.at(0).trust.has_value());
}

TEST(ConfigRecords, PositionalForms) {
  auto config = parse_project_config(
      "providers.p = [\"openai\", \"k\", \"E\", \"u\", \"proj\", \"loc\"]\nsettings.retry = [9]\n");
  ASSERT_TRUE(config) << config.error().message();
  // Six of the seven values suffice because extra_headers may be left off the end; the sixth lands
  // in vertex_location.
  EXPECT_EQ(config->providers.at("p").vertex_location, "loc");
  EXPECT_FALSE(config->providers.at("p").extra_headers.has_value());
  // The single 9 fills the first field and the rest of the record keeps its defaults.
  EXPECT_EQ(config->settings.retry->max_retries_rate_limit, 9u);
  EXPECT_EQ(config->settings.retry->request_timeout_secs, 60u);
}

TEST(ConfigRecords, ReaderFailures) {
  struct Case {
    std::string text;
    std::string reason;
  };
  // Some texts hold two mistakes and so fix which one is reported: `api_key = 5` wins over the
  // missing `type`, and the missing `model` over the missing `color`. 4294967296 is 2^32, one more
  // than a u32 can hold.
  const Case cases[] = {
      {"[providers.p]\napi_key = \"k\"\n", "missing field `type`"},
      {"[providers.p]\ntype = \"OpenAI\"\n",
       "unknown variant `OpenAI`, expected one of `openai`, `anthropic`, `google`, `vertex-anthropic`"},
      {"[providers.p]\napi_key = 5\n", "invalid type: integer `5`, expected a string"},
      {"providers.p = [\"openai\", \"k\", \"E\", \"u\", \"proj\"]\n",
       "invalid length 5, expected struct ProviderConfig with 7 elements"},
      {"settings = [\"suggest\"]\n", "invalid length 1, expected struct RawSettings with 15 elements"},
      {"[agents]\nname = \"a\"\n", "expected a sequence"},
      {"[[agents]]\nname = \"a\"\ndisplay_name = \"A\"\nprovider = \"p\"\n", "missing field `model`"},
      {"[[agents]]\nname = \"a\"\nthinking_effort = \"extra-high\"\n",
       "unknown variant `extra-high`, expected one of `low`, `medium`, `high`, `xhigh`, `max`"},
      {"[settings.retry]\nrequest_timeout_secs = 2.5\n", "expected u64"},
      {"[settings.retry]\nmax_retries_rate_limit = -1\n", "expected u32"},
      {"[settings]\nagent_to_agent_max_rounds = 4294967296\n", "expected u32"},
      {"[[mcp_servers]]\nname = \"s\"\nargs = \"x\"\n", "expected a sequence"},
      {"[skills]\nenabled = \"yes\"\n", "expected a boolean"},
      {"[[deny_rules]]\npattern = \"x\"\n", "missing field `tool`"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(parse_error(c.text), HasSubstr(c.reason)) << c.text;
  }
}

TEST(ConfigRecords, UnknownKeysAreSkipped) {
  auto config = parse_project_config(
      "[settings]\napproval-mode = \"x\"\nreply_order = []\n[elsewhere]\nx = 1\n"
      "[providers.p]\nType = \"openai\"\ntype = \"google\"\napi-key = 3\n");
  ASSERT_TRUE(config) << config.error().message();
  // With a hyphen, `approval-mode` is a different key, so its value "x" causes no error.
  EXPECT_FALSE(config->settings.approval_mode.has_value());
  // Matching is case-sensitive: `Type` is skipped and `type` decides. `api-key = 3` would be a
  // type error if it were taken for api_key.
  EXPECT_EQ(config->providers.at("p").type, ProviderType::Google);
}

}  // namespace
}  // namespace zarn::config
