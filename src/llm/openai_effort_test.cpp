/*
 * Pins the model-id matching and the effort words with tables of inputs and expected results, with
 * emphasis on near misses.
 */
#include "llm/openai_effort.hpp"

#include <gtest/gtest.h>

namespace zarn::llm {
namespace {

TEST(OpenAiEffortTest, XhighIsForListedModelsAndTheirDatedSnapshots) {
  // The false rows each break one condition: nothing after the hyphen, a letter after it, upper
  // case, a vendor prefix, an unlisted name, or a digit directly after the name.
  const std::pair<std::string_view, bool> cases[] = {
      {"gpt-5.5", true},           {"gpt-5.5-pro", true},   {"gpt-5.4", true},           {"gpt-5.4-pro", true},
      {"gpt-5.3-codex", true},     {"gpt-5.2", true},       {"gpt-5.4-2026-01-01", true}, {"gpt-5.4-mini", false},
      {"gpt-5.4-", false},         {"GPT-5.4", false},      {"vendor/gpt-5.4", false},   {"gpt-5.1", false},
      {"gpt-5.41", false},         {"", false},
  };
  for (const auto& [id, expected] : cases) EXPECT_EQ(supports_xhigh_effort(id), expected) << id;
}

TEST(OpenAiEffortTest, FamiliesMatchTheLoweredTailAndAHyphenatedSuffix) {
  // "deepseek-v4/other" fails because its tail is "other". A bare final hyphen is enough here, as
  // "kimi-k2.6-" shows, although the xhigh rule demands a digit after it.
  const std::tuple<std::string_view, std::string_view, bool> cases[] = {
      {"deepseek-v4", "deepseek-v4", true},        {"deepseek-v4-x", "deepseek-v4", true},
      {"org/DeepSeek-V4-Pro", "deepseek-v4", true}, {"deepseek-v41", "deepseek-v4", false},
      {"deepseek-v4/other", "deepseek-v4", false}, {"vendor/KIMI-K2.6", "kimi-k2.6", true},
      {"kimi-k2.6-", "kimi-k2.6", true},           {"kimi-k2.5", "kimi-k2.6", false},
  };
  for (const auto& [model, family, expected] : cases) EXPECT_EQ(model_matches_family(model, family), expected) << model;
}

TEST(OpenAiEffortTest, EffortWords) {
  using config::ThinkingEffort;
  EXPECT_EQ(openai_effort_word(std::nullopt, true), "medium");
  EXPECT_EQ(openai_effort_word(ThinkingEffort::Low, true), "low");
  EXPECT_EQ(openai_effort_word(ThinkingEffort::Medium, true), "medium");
  EXPECT_EQ(openai_effort_word(ThinkingEffort::High, true), "high");
  EXPECT_EQ(openai_effort_word(ThinkingEffort::Xhigh, true), "xhigh");
  EXPECT_EQ(openai_effort_word(ThinkingEffort::Max, true), "xhigh");
  // Without xhigh support, Max drops to the next lower word instead of yielding none.
  EXPECT_EQ(openai_effort_word(ThinkingEffort::Max, false), "high");
}

}  // namespace
}  // namespace zarn::llm
