/*
 * Drives the provider wizard and the user half of the set-up with scripted answers in place of a
 * terminal. A table of answer lists goes through run_provider_wizard, and each resulting record is
 * compared field by field. The last test runs the whole user wizard in a temporary home, then
 * compares the recorded console text and reads the settings file back. Answers are consumed in
 * order, so a question added, dropped or moved in the wizard means editing the lists here.
 */
#include "cli/config_cmd/user_wizard.hpp"

#include <gtest/gtest.h>

#include "cli/config_cmd/scripted_prompter_test_support.hpp"
#include "config/writer.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace zarn::cli::config_cmd {
namespace {

using testing::Answer;
using testing::RecordingConsole;
using testing::ScriptedPrompter;

// The provider fields a row pins down; std::nullopt means the wizard must leave the field unset.
// Rows fill this by position and five members share one type, so reordering them would still
// compile while comparing the wrong values.
struct Expected {
  config::ProviderType type;
  std::optional<std::string> api_key;
  std::optional<std::string> api_key_env;
  std::optional<std::string> base_url;
  std::optional<std::string> vertex_project;
  std::optional<std::string> vertex_location;
};

TEST(ProviderWizard, AnswersBecomeTheRecord) {
  using config::ProviderType;
  const std::string def;  // Enter: the default
  struct Row {
    std::string name;
    // An index picks from a list and a string is typed text. An answer the wizard refuses takes up
    // an entry too.
    std::vector<Answer> answers;
    std::vector<std::string> taken;
    std::string provider_name;
    Expected expected;
    // Left empty where the order of questions is not checked.
    std::vector<std::string> titles;
  };
  // The google vertex row gives nine answers but expects eight titles: the default is refused for
  // the project ID, and "proj" answers the same question without a second title. In the last row a
  // default URL is refused likewise. Default names already taken get a number: with
  // openai-compatible and openai-compatible-2 taken, the result is openai-compatible-3. A base URL
  // of two spaces counts as none given.
  const std::vector<Row> rows{
      {"anthropic defaults",
       {std::size_t{0}, def, std::size_t{0}, def, def},
       {},
       "anthropic",
       {ProviderType::Anthropic, std::nullopt, "ANTHROPIC_API_KEY", std::nullopt, std::nullopt, std::nullopt},
       {"Select provider type", "Provider name", "API key storage method", "Environment variable name", "Base URL"}},
      {"anthropic url with a slash is kept",
       {std::size_t{0}, def, std::size_t{0}, def, std::string("https://api.anthropic.com/")},
       {},
       "anthropic",
       {ProviderType::Anthropic, std::nullopt, "ANTHROPIC_API_KEY", "https://api.anthropic.com/", std::nullopt,
        std::nullopt},
       {}},
      {"openai key in the file",
       {std::size_t{1}, def, std::size_t{1}, std::string("sk-1"), def},
       {"openai"},
       "openai-2",
       {ProviderType::OpenAi, "sk-1", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       {"Select provider type", "Provider name", "API key storage method", "API key", "Base URL"}},
      {"google gemini",
       {std::size_t{2}, def, std::size_t{0}, def, def, std::size_t{0}},
       {},
       "google",
       {ProviderType::Google, std::nullopt, "GOOGLE_API_KEY", std::nullopt, std::nullopt, std::nullopt},
       {}},
      {"google vertex",
       {std::size_t{2}, def, std::size_t{0}, def, def, std::size_t{1}, def, std::string("proj"), def},
       {},
       "google",
       {ProviderType::Google, std::nullopt, "GOOGLE_API_KEY", std::nullopt, "proj", "us-central1"},
       {"Select provider type", "Provider name", "API key storage method", "Environment variable name", "Base URL",
        "Google API mode", "Vertex AI project ID", "Vertex AI location"}},
      {"vertex anthropic",
       {std::size_t{3}, def, std::size_t{1}, std::string("tok"), std::string("  "), std::string("p"), def},
       {},
       "vertex-anthropic",
       {ProviderType::VertexAnthropic, "tok", std::nullopt, std::nullopt, "p", "global"},
       {"Select provider type", "Provider name", "API key storage method", "Bearer token",
        "Base URL (empty for Google Vertex AI)", "Vertex AI project ID", "Vertex AI location"}},
      {"compatible needs a url",
       {std::size_t{4}, def, std::size_t{0}, def, def, std::string("http://127.0.0.1:9/v1")},
       {"openai-compatible", "openai-compatible-2"},
       "openai-compatible-3",
       {ProviderType::OpenAi, std::nullopt, "OPENAI_API_KEY", "http://127.0.0.1:9/v1", std::nullopt, std::nullopt},
       {}},
  };
  for (const auto& row : rows) {
    ScriptedPrompter prompter(row.answers);
    auto made = run_provider_wizard(prompter, row.taken);
    ASSERT_TRUE(made) << row.name << ": " << made.error().text;
    // Answers left over mean the wizard skipped a question the row counts on.
    EXPECT_TRUE(prompter.exhausted()) << row.name;
    EXPECT_EQ(made->name, row.provider_name) << row.name;
    const auto& p = made->provider;
    EXPECT_EQ(p.type, row.expected.type) << row.name;
    EXPECT_EQ(p.api_key, row.expected.api_key) << row.name;
    EXPECT_EQ(p.api_key_env, row.expected.api_key_env) << row.name;
    EXPECT_EQ(p.base_url, row.expected.base_url) << row.name;
    EXPECT_EQ(p.vertex_project, row.expected.vertex_project) << row.name;
    EXPECT_EQ(p.vertex_location, row.expected.vertex_location) << row.name;
    EXPECT_FALSE(p.extra_headers.has_value());
    if (!row.titles.empty()) {
      std::vector<std::string> titles;
      for (const auto& asked : prompter.asked) titles.push_back(asked.title);
      EXPECT_EQ(titles, row.titles) << row.name;
    }
  }
}

TEST(ProviderWizard, NameValidation) {
  EXPECT_EQ(validate_provider_name("", {}), "Name cannot be empty");
  EXPECT_EQ(validate_provider_name("a", {"a"}), "Provider name \"a\" already exists, please enter a different name");
  // Only a name with no characters counts as empty: two spaces pass, as the check does not trim.
  EXPECT_EQ(validate_provider_name("  ", {"a"}), std::nullopt);
  EXPECT_EQ(project_init_prompt().title, "Initialize agent configuration for current project?");
}

TEST(UserWizard, WritesEachProviderAndPrintsTheSummary) {
  test::TempDir home;
  // Keeps the variable unset, so that the summary shows the cross whatever the machine's
  // environment holds.
  test::ScopedEnvironmentVariable unset("ZARN_TEST_UNSET_KEY", std::nullopt);
  const auto path = home / ".zarn/settings.toml";
  const std::string def;
  RecordingConsole console;
  // The closing false declines to add another provider, which ends the wizard's loop.
  ScriptedPrompter prompter({std::size_t{0}, def, std::size_t{0}, std::string("ZARN_TEST_UNSET_KEY"), def, false});
  Context context{.console = console, .prompter = prompter, .project_path = home / "project.toml"};
  ASSERT_TRUE(run_user_wizard(context, path));
  EXPECT_EQ(console.stdout_text,
            "\n=== User Configuration (Providers) ===\n\nAdd provider [1]\nAdded provider \"anthropic\" (anthropic)\n"
            "\n--- Providers Summary ---\n"
            "Name             Type         Key Method               Base URL\n" +
                std::string(72, '-') +
                "\nanthropic        anthropic    env: ZARN_TEST_UNSET_KEY ❌ -\n\n");
  // Read back through the config module, so the file must parse as well as hold the right values.
  auto written = config::read_providers(path);
  ASSERT_TRUE(written);
  ASSERT_EQ(written->size(), 1u);
  EXPECT_EQ((*written)[0].first, "anthropic");
  EXPECT_EQ((*written)[0].second.api_key_env, "ZARN_TEST_UNSET_KEY");
}

}  // namespace
}  // namespace zarn::cli::config_cmd
