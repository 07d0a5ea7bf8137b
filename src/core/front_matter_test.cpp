/*
 * Checks the front matter code mostly with tables of small texts, so that a new case needs only a
 * new row. The split and the decoding are tested apart: the decoder tests pass YAML straight in,
 * without going through split_front_matter. They share one list of field specs, and a failed check
 * in a table prints the text it ran on.
 */
#include "core/front_matter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zarn::core {
namespace {

using ::testing::HasSubstr;

TEST(SplitFrontMatter, FindsTheFrontMatterAndTheBody) {
  struct Case {
    std::string_view text;
    std::optional<std::pair<std::string_view, std::string_view>> expected;
  };
  // The closing mark begins at its \n, so in the second row the \r before it stays in the YAML.
  // With nothing between the marks, as in "---\n---", a single \n both ends the opening line and
  // begins the closing mark, and the YAML is empty.
  const Case cases[] = {
      {"---\nname: a\n---\nBody", {{"name: a", "Body"}}},
      {"---\r\nname: a\r\n---\r\n\r\nBody", {{"\r\nname: a\r", "Body"}}},
      {"---\nname: a\n----\nBody", {{"name: a", "-\nBody"}}},
      {"---\n\n\nname: a\n---tail\nBody", {{"name: a", "tail\nBody"}}},
      {" \n\t\u3000\n---\nname: a\n---\n", {{"name: a", ""}}},
      {"---\n---\nBody", {{"", "Body"}}},
      {"text\n---\nname: a\n---\n", std::nullopt},
      {"---\nname: a\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parts = split_front_matter(c.text);
    // Past this check both sides hold a value or neither does, so c.expected may be dereferenced
    // once parts is known to hold one.
    ASSERT_EQ(parts.has_value(), c.expected.has_value()) << c.text;
    if (!parts) continue;
    EXPECT_EQ(parts->yaml, c.expected->first) << c.text;
    EXPECT_EQ(parts->body, c.expected->second) << c.text;
  }
}

// A count spelled maxTurns in the YAML is still looked up as max_turns, the key of its spec.
constexpr FieldSpec kFields[] = {
    {"name", FieldKind::Text},
    {"metadata", FieldKind::TextMap},
    {"max_turns", FieldKind::Count, "maxTurns"},
};

TEST(DecodeFrontMatter, AcceptsTheListedKindsAndIgnoresOtherKeys) {
  // The unquoted 2 comes back as the text "2", since a TextMap takes scalars as texts.
  const auto fields = decode_front_matter(
      "name: 'a b'\nmetadata:\n  owner: me\n  level: 2\nmaxTurns: 12\ntools: [read, {x: 1}]\nmodel: ~", kFields);
  ASSERT_TRUE(fields.has_value()) << fields.error();
  EXPECT_EQ(text_field(*fields, "name"), "a b");
  EXPECT_EQ(text_map_field(*fields, "metadata"), (std::map<std::string, std::string>{{"level", "2"}, {"owner", "me"}}));
  EXPECT_EQ(count_field(*fields, "max_turns"), 12u);
}

TEST(DecodeFrontMatter, CountsAndNulls) {
  struct Case {
    std::string_view yaml;
    std::optional<std::uint32_t> count;  // nullopt: absent
  };
  // 4294967295 is 2^32 - 1, the largest count that fits. A null gives an absent field, which a
  // caller can tell from 0.
  const Case cases[] = {
      {"max_turns: 0", 0u},           {"max_turns: 4294967295", 4294967295u}, {"max_turns: +7", 7u},
      {"max_turns: 0x10", 16u},       {"max_turns: !!int 5", 5u},             {"max_turns: ~", std::nullopt},
      {"max_turns:", std::nullopt},   {"max_turns: null\nname: null", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto fields = decode_front_matter(c.yaml, kFields);
    ASSERT_TRUE(fields.has_value()) << c.yaml << ": " << fields.error();
    EXPECT_EQ(count_field(*fields, "max_turns"), c.count) << c.yaml;
    EXPECT_EQ(text_field(*fields, "name"), std::nullopt) << c.yaml;
  }
}

TEST(DecodeFrontMatter, RejectsWhatIsNotOneMappingOfTheRightKinds) {
  struct Case {
    std::string_view yaml;
    std::string_view error;  // a part of the message
  };
  // A repeated key is refused even where its value would be ignored, as with tools. 4294967296 is
  // 2^32, one past the largest count, and '12' fails because the quotes make it a text.
  const Case cases[] = {
      {"name: a\nname: b", "duplicate key `name`"},
      {"{name: a, name: b}", "duplicate key `name`"},
      {"max_turns: 1\nmaxTurns: 2", "duplicate key `maxTurns`"},
      {"tools: 1\ntools: 2", "duplicate key `tools`"},
      {"max_turns: '12'", "`max_turns`: expected an unsigned 32-bit integer"},
      {"max_turns: -1", "`max_turns`"},
      {"max_turns: 1.5", "`max_turns`"},
      {"max_turns: 4294967296", "`max_turns`"},
      {"max_turns: twelve", "`max_turns`"},
      {"name: [a]", "`name`: expected a text"},
      {"name: {a: b}", "`name`: expected a text"},
      {"metadata: {a: {b: c}}", "`metadata`: expected a mapping of texts"},
      {"metadata: {a: ~}", "`metadata`"},
      {"metadata: [a]", "`metadata`"},
      {"metadata: {a: 1, a: 2}", "duplicate key `a`"},
      {"", "no YAML document"},
      {"# only a comment", "no YAML document"},
      {"name: a\n...\nname: b", "more than one YAML document"},
      {"- name", "expected a mapping"},
      {"just text", "expected a mapping"},
      {"name: \"open", "line 1"},
      {"name: a\n  b: c", "line 2"},
      // The YAML library alone reads documents from these for ever.
      {",\n-\nntw", "more than one YAML document"},
      {",\nname: \"open\ndescription: d", ""},
  };
  for (const auto& c : cases) {
    const auto fields = decode_front_matter(c.yaml, kFields);
    ASSERT_FALSE(fields.has_value()) << c.yaml;
    EXPECT_THAT(fields.error(), HasSubstr(c.error)) << c.yaml;
  }
}

}  // namespace
}  // namespace zarn::core
