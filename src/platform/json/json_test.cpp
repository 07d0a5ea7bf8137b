#include "platform/json/json.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>
#include <string>
#include <vector>

namespace zarn::platform::json {
namespace {

std::string nested(std::size_t depth, char open, char close, std::string_view inner = "") {
  std::string out;
  out.reserve(depth * 2 + inner.size());
  out.append(depth, open);
  out.append(inner);
  out.append(depth, close);
  return out;
}

// {"a":{"a":...{}...}}: `depth` objects.
std::string nested_objects(std::size_t depth) {
  std::string out;
  for (std::size_t i = 1; i < depth; ++i) out += "{\"a\":";
  out += "{}";
  out.append(depth - 1, '}');
  return out;
}

TEST(ParseJson, HugeNestingIsRefusedWithoutCrashing) {
  constexpr std::size_t kDepth = 100'000;
  const std::string inputs[] = {nested(kDepth, '[', ']'), nested_objects(kDepth),
                                // Unterminated: the refusal must not depend on the closers.
                                std::string(kDepth, '[')};
  for (const auto& input : inputs) {
    const auto result = parse_json(input);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, JsonError::Kind::TooDeep);
  }
}

TEST(ParseJson, DepthAtTheLimitIsAcceptedOneMoreIsRefused) {
  const std::size_t limit = 5;
  EXPECT_TRUE(parse_json(nested(limit, '[', ']'), limit).has_value());
  EXPECT_TRUE(parse_json(nested_objects(limit), limit).has_value());

  const auto arrays = parse_json(nested(limit + 1, '[', ']'), limit);
  ASSERT_FALSE(arrays.has_value());
  EXPECT_EQ(arrays.error().kind, JsonError::Kind::TooDeep);
  EXPECT_EQ(arrays.error().offset, limit);  // the sixth '['
  EXPECT_EQ(arrays.error().message(), "invalid JSON at byte 5: nesting deeper than 5 levels");

  EXPECT_FALSE(parse_json(nested_objects(limit + 1), limit).has_value());
  EXPECT_TRUE(parse_json(nested(kDefaultMaxDepth, '[', ']')).has_value());
  EXPECT_FALSE(parse_json(nested(kDefaultMaxDepth + 1, '[', ']')).has_value());
}

TEST(ParseJson, BracketsInsideStringsDoNotNest) {
  const std::string deep_text = "[\"" + std::string(1000, '[') + "\\\"{{{\"]";
  const auto result = parse_json(deep_text, 2);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ((*result)[0].get<std::string>(), std::string(1000, '[') + "\"{{{");

  // Closers inside strings must not hide real nesting either.
  const std::string hidden = "[[[\"]]]]]]\"]]]";
  const auto refused = parse_json(hidden, 2);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, JsonError::Kind::TooDeep);
}

struct InvalidCase {
  std::string input;
  std::size_t offset;
  std::string_view detail_part;
};

TEST(ParseJson, InvalidInputSaysWhereAndWhat) {
  const InvalidCase cases[] = {
      {"[1,]", 3, "unexpected ']'"},
      {"{\"a\":1", 6, "unexpected end of input"},
      {"", 0, "unexpected end of input"},
      {"[1] x", 4, "expected end of input"},
      {"\"a\xFF\"", 2, "ill-formed UTF-8"},
      {"\"\xC0\xAF\"", 1, "ill-formed UTF-8"},
      {"\"\\ud800\"", 7, "surrogate"},
      {"{'a':1}", 1, "invalid literal"},
  };
  for (const auto& c : cases) {
    const auto result = parse_json(c.input);
    ASSERT_FALSE(result.has_value()) << c.input;
    EXPECT_EQ(result.error().kind, JsonError::Kind::Syntax) << c.input;
    EXPECT_EQ(result.error().offset, c.offset) << c.input;
    EXPECT_NE(result.error().detail.find(c.detail_part), std::string::npos)
        << c.input << " -> " << result.error().detail;
    EXPECT_TRUE(result.error().message().starts_with("invalid JSON at byte " + std::to_string(c.offset) + ": "))
        << result.error().message();
    EXPECT_EQ(result.error().message().find("json.exception"), std::string::npos);
  }
}

TEST(ParseJson, DuplicateKeyKeepsTheLast) {
  const auto result = parse_json(R"({"a":1,"a":2})");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->at("a"), 2);
  EXPECT_EQ(result->size(), 1u);
}

TEST(DumpJson, CompactWithSortedKeysAndNoSpaces) {
  const auto doc = parse_json(R"({ "b" : [1, 2, {"z": null, "y": true}], "a" : "x" })");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(dump_json(*doc), R"({"a":"x","b":[1,2,{"y":true,"z":null}]})");
  EXPECT_EQ(dump_json(*doc, 2),
            "{\n  \"a\": \"x\",\n  \"b\": [\n    1,\n    2,\n    {\n      \"y\": true,\n"
            "      \"z\": null\n    }\n  ]\n}");
}

TEST(DumpJson, InvalidUtf8IsReplacedNotThrown) {
  const nlohmann::json doc = {{"k\xFF", "a\xFF" "b\xE2\x82"}};
  EXPECT_EQ(dump_json(doc), "{\"k\xEF\xBF\xBD\":\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"}");
}

TEST(DumpJson, TextRoundTripsThroughParse) {
  const nlohmann::json doc = {{"text", "line\n\"quoted\" \xC3\xA9 \x01"}, {"n", 18446744073709551615ull}};
  const auto back = parse_json(dump_json(doc));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, doc);
}

}  // namespace
}  // namespace zarn::platform::json

namespace zarn::platform::json {
namespace {

// append_json writes strings itself; the text must stay what the library's own dump gives.
TEST(AppendJson, WritesWhatTheLibrarysDumpWrites) {
  std::vector<nlohmann::json> values = {
      nullptr, true, 0, -7, 18446744073709551615ULL, 1.5, 1e300, -0.0, "", "plain", "q\"b\\s/",
      "\b\f\n\r\t\x01\x1f\x7f", "d\xc3\xa9j\xc3\xa0 \xf0\x9f\x98\x80", "bad \xc3 byte \xff\xfe end", "\xed\xa0\x80",
      nlohmann::json::array(), nlohmann::json::object(),
      {{"text", "a\nb"}, {"type", "text"}, {"z", {1, 2.25, nullptr, {{"k\"ey", "v"}}}}},
  };
  std::mt19937 random(7);
  for (int i = 0; i < 300; ++i) {
    std::string text(random() % 40, ' ');
    for (char& c : text) c = static_cast<char>(random() % 256);
    values.emplace_back(text);
    values.push_back({{text, text}, {"list", {text, i}}});
  }
  for (const nlohmann::json& value : values) {
    std::string appended = "x";
    append_json(appended, value);
    EXPECT_EQ(appended, "x" + dump_json(value)) << dump_json(value);
  }
}

}  // namespace
}  // namespace zarn::platform::json
