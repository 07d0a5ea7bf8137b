/*
 * Pins down the key checks and the layout of the agents table. The first test runs
 * `startup_key_status` and `key_method` on the same providers, because the two rank `api_key` and
 * `api_key_env` differently. The second compares a whole table as text, so a change to any width,
 * blank or heading fails it.
 */
#include "cli/config_cmd/list.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace zarn::cli::config_cmd {
namespace {

TEST(KeyStatus, TheStartUpRuleAndTheListedMethod) {
  // These must live until the loop ends, since both functions read the environment when they are
  // called. The nullopt stands for a variable that is not set at all.
  test::ScopedEnvironmentVariable set("ZARN_TEST_KEY_SET", "v");
  test::ScopedEnvironmentVariable empty("ZARN_TEST_KEY_EMPTY", "");
  test::ScopedEnvironmentVariable unset("ZARN_TEST_KEY_UNSET", std::nullopt);
  // One provider setup with the result expected from each of the two functions.
  struct Row {
    std::optional<std::string> key;
    std::optional<std::string> env;
    KeyStatus startup;
    std::string method;
  };
  // The rows with both a key and a variable show the difference in rank: "sk" with an unset
  // variable has a usable key at start-up, yet the listed method is the variable with ❌. The empty
  // key with a set variable gives the opposite pair.
  const std::vector<Row> rows{
      {std::nullopt, "ZARN_TEST_KEY_SET", {false, "ZARN_TEST_KEY_SET is set"}, "env: ZARN_TEST_KEY_SET ✅"},
      {std::nullopt, "ZARN_TEST_KEY_EMPTY", {true, "ZARN_TEST_KEY_EMPTY is set but empty"},
       "env: ZARN_TEST_KEY_EMPTY ✅"},
      {std::nullopt, "ZARN_TEST_KEY_UNSET", {true, "ZARN_TEST_KEY_UNSET not set"}, "env: ZARN_TEST_KEY_UNSET ❌"},
      {"sk", "ZARN_TEST_KEY_UNSET", {false, "API key configured (config file)"}, "env: ZARN_TEST_KEY_UNSET ❌"},
      {"", "ZARN_TEST_KEY_SET", {true, "api_key is empty"}, "env: ZARN_TEST_KEY_SET ✅"},
      {"", std::nullopt, {true, "api_key is empty"}, "config file"},
      {"sk", std::nullopt, {false, "API key configured (config file)"}, "config file"},
      {std::nullopt, std::nullopt, {true, "no API key configured"}, "none"},
  };
  for (const auto& row : rows) {
    config::ProviderConfig provider;
    provider.api_key = row.key;
    provider.api_key_env = row.env;
    // A failure prints the key and the variable name to identify the row, with "-" for one that is
    // absent.
    EXPECT_EQ(startup_key_status(provider), row.startup) << row.key.value_or("-") << row.env.value_or("-");
    EXPECT_EQ(key_method(provider), row.method);
  }
}

// "Ärger" has five characters but six bytes in UTF-8, so it needs seven blanks to fill 12;
// counting bytes would add only six. The name has 15 characters and is followed by just the
// separating blank.
TEST(AgentsTable, PadsByCharactersAndPrintsLongValuesWhole) {
  const std::string table = agents_table({{.name = "abcdefghijklmno",
                                           .display_name = "Ärger",
                                           .provider = "p",
                                           .model = "m",
                                           .color = "red",
                                           .enable_thinking = true,
                                           .enable_web_search = true,
                                           .api_type = std::nullopt,
                                           .system_prompt = std::nullopt}});
  EXPECT_EQ(table,
            "Name         Display      Provider     Model                    Color      Thinking  Web\n" +
                std::string(90, '-') + "\nabcdefghijklmno Ärger        p            m                        red        yes       yes\n");
}

}  // namespace
}  // namespace zarn::cli::config_cmd
