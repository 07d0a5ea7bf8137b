/*
 * Checks how JSON text decodes into a three-field record with one required string and two optional
 * unsigned numbers. The tests go through the decode helper, which parses the text and supplies the
 * field table and the record name seen in some messages. They cover the object and array forms,
 * the exact wording of failures and the top of the unsigned range.
 */
#include "tools/arguments.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zarn::tools {
namespace {

constexpr ArgField kFields[] = {
    {"file_path", ArgKind::String, true},
    {"offset", ArgKind::Unsigned, false},
    {"limit", ArgKind::Unsigned, false},
};

// json::parse throws on malformed text, so the cases must be valid JSON even where decoding is
// meant to fail.
[[nodiscard]] std::expected<std::vector<ArgValue>, ToolError> decode(std::string_view text) {
  return decode_arguments(nlohmann::json::parse(text), "ReadFileArgs", kFields);
}

TEST(ArgumentsTest, ObjectAndArrayFormsDecodeAlike) {
  // The object has an unknown member and the array stops after two elements; both must still leave
  // the third slot empty.
  for (const char* text : {R"({"file_path":"a","offset":3,"extra":true})", R"(["a",3])"}) {
    SCOPED_TRACE(text);
    auto values = decode(text);
    ASSERT_TRUE(values) << values.error().message();
    EXPECT_EQ(std::get<std::string>((*values)[0]), "a");
    EXPECT_EQ(std::get<std::uint64_t>((*values)[1]), 3u);
    EXPECT_TRUE(std::holds_alternative<std::monostate>((*values)[2]));
  }
}

TEST(ArgumentsTest, ReaderMessages) {
  struct Case {
    const char* json;
    const char* message;
  };
  // The leading "invalid arguments: " is not part of the strings the decoder builds; ToolError
  // adds it.
  const Case cases[] = {
      {R"({"offset":1})", "invalid arguments: missing field `file_path`"},
      {R"({"file_path":5})", "invalid arguments: invalid type: integer `5`, expected a string for `file_path`"},
      {R"({"file_path":"a","offset":2.5})",
       "invalid arguments: invalid type: floating point `2.5`, expected a non-negative integer for `offset`"},
      {R"({"file_path":"a","offset":-1})",
       "invalid arguments: invalid value: integer `-1`, expected a non-negative integer for `offset`"},
      {R"({"file_path":"a","limit":null})",
       "invalid arguments: invalid type: null, expected a non-negative integer for `limit`"},
      {R"({"file_path":"a","limit":"2"})",
       "invalid arguments: invalid type: string \"2\", expected a non-negative integer for `limit`"},
      {R"("a")", "invalid arguments: invalid type: string \"a\", expected struct ReadFileArgs"},
      {"null", "invalid arguments: invalid type: null, expected struct ReadFileArgs"},
      {"[]", "invalid arguments: invalid length 0, expected struct ReadFileArgs with 3 elements"},
      {R"(["a",1,2,3])", "invalid arguments: invalid length 4, expected fewer elements in array"},
      {R"(["a",null])", "invalid arguments: invalid type: null, expected a non-negative integer for `offset`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto values = decode(c.json);
    ASSERT_FALSE(values);
    EXPECT_EQ(values.error().kind, ToolError::Kind::InvalidArguments);
    EXPECT_EQ(values.error().message(), c.message);
  }
}

TEST(ArgumentsTest, LargeUnsignedValuesSurvive) {
  // This is the largest 64-bit unsigned value, which a detour through a signed integer or a double
  // would change.
  auto values = decode(R"({"file_path":"a","offset":18446744073709551615})");
  ASSERT_TRUE(values);
  EXPECT_EQ(std::get<std::uint64_t>((*values)[1]), 18446744073709551615u);
}

}  // namespace
}  // namespace zarn::tools
