#include "platform/json/scan.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "platform/json/json.hpp"

namespace zarn::platform::json {
namespace {

// What the scanner makes of `text` as one whole value: the decoded string for a string, "" for
// any other value it accepts, nothing where it gives up.
std::optional<std::string> scan(std::string_view text) {
  JsonScanner in(text);
  std::string out;
  const bool is_string = !text.empty() && text.front() == '"';
  if (is_string ? !in.string(out) : !in.skip_value()) return std::nullopt;
  if (!in.at_end()) return std::nullopt;
  return out;
}

// The scanner never reads a text otherwise than the full parser: whatever it accepts, the parser
// accepts with the same string; giving up is always allowed.
TEST(JsonScanner, AcceptsOnlyWhatTheParserReadsTheSameWay) {
  const std::vector<std::string> cases = {
      R"("plain")", R"("")", R"("tab\tnew\nline")", R"("\"\\\/\b\f\n\r\t")", R"("\u00e9\u4e2d")",
      R"("\ud83d\ude00")", R"("\ud83d")", R"("\ude00")", R"("\ud83dx")", R"("\ud83d\u0041")",
      R"("\u12")", R"("\x")", "\"raw\ttab\"", "\"raw\x01\"", "\"caf\xc3\xa9\"", "\"bad\xc3\"",
      "\"over\xc0\xaf\"", "\"surrogate\xed\xa0\x80\"", "\"emoji\xf0\x9f\x98\x80\"", R"("unterminated)",
      R"("\u0000")", "0", "-0", "1.5e+3", "01", "1.", "-", ".5", "1e", "true", "tru", "null", "nul", "false",
      "[]", "[1,2,]", "[1 2]", R"({"a":[1,{"b":null}],"c":"d"})", R"({"a":1,})", R"({"a" 1})", R"({1:2})",
      " [ 1 , \"x\" ] ", "{}", "{", "]", "", "  ",
      // Numbers too large for a double, which the parser refuses, and their neighbours.
      "1e400", "-1e400", "1E+400", "1e99999999999999999999", "0.5e309", std::string(400, '9'),
      std::string(309, '9'), std::string(308, '9'), std::string(308, '9') + ".5", "9e307", "10e307", "1e-400",
      "[1e400]", R"({"a":1e400})",
  };
  for (const std::string& text : cases) {
    const auto scanned = scan(text);
    if (!scanned) continue;
    const auto parsed = parse_json(text);
    ASSERT_TRUE(parsed.has_value()) << "scanner accepted what the parser refuses: " << text;
    if (parsed->is_string()) {
      EXPECT_EQ(*scanned, parsed->get<std::string>()) << text;
    }
  }
}

TEST(JsonScanner, ReadsTheUsualForms) {
  EXPECT_EQ(scan(R"("a\"b\u00e9\ud83d\ude00")"), "a\"b\u00e9\U0001F600");
  EXPECT_EQ(scan("\"caf\xc3\xa9\""), "caf\xc3\xa9");
  EXPECT_EQ(scan(R"({"a":[1,-2.5e3,true,false,null,{"b":"c"}]})"), "");
  for (const char* refused : {R"("\ud83d")", R"("\ude00")", "\"bad\xc3\"", "\"raw\x01\"", "01", "[1,]"}) {
    EXPECT_EQ(scan(refused), std::nullopt) << refused;
  }
}

TEST(JsonScanner, NumbersTooLargeForADoubleAreLeftToTheParser) {
  for (const std::string& refused : {std::string("1e400"), std::string("-1e400"), std::string(400, '9'),
                                     std::string("1e99999999999999999999")}) {
    EXPECT_EQ(scan(refused), std::nullopt) << refused;
    EXPECT_FALSE(parse_json(refused).has_value()) << refused;
  }
  for (const std::string& kept : {std::string("9e307"), std::string(300, '9'), std::string("1e-400"),
                                  std::string("123.456e-7")}) {
    EXPECT_EQ(scan(kept), "") << kept;
  }
}

TEST(JsonScanner, KeysWithEscapesAndDeepNestingAreLeftToTheParser) {
  JsonScanner escaped(R"("del\u0074a")");
  EXPECT_EQ(escaped.plain_key(), std::nullopt);
  JsonScanner plain(R"("delta":)");
  EXPECT_EQ(plain.plain_key(), "delta");
  EXPECT_TRUE(plain.consume(':'));

  const std::string deep = std::string(40, '[') + std::string(40, ']');
  EXPECT_EQ(scan(deep), std::nullopt);
  EXPECT_TRUE(parse_json(deep).has_value());
}

}  // namespace
}  // namespace zarn::platform::json

namespace zarn::platform::json {
namespace {

// Plain runs are found sixteen bytes at a time; whatever ends one must end it at every offset of a
// block and in the tail after the last whole block.
const std::vector<std::string> kRunEnders = {
    "\"", "\\n", "\\\"", "\\u00e9", std::string(1, '\0'), "\x01", "\x1f", "\x7f", "~", " ", "\xc3\xa9",
    "\xf0\x9f\x98\x80", "\xff", "\xc3", "\x80",
};

TEST(JsonScanner, StringsReadAsTheParserReadsThemWithAnyByteAtAnyOffset) {
  for (const std::string& ender : kRunEnders) {
    for (std::size_t before = 0; before < 40; ++before) {
      for (const std::size_t after : {0, 1, 15, 16, 17}) {
        const std::string text = "\"" + std::string(before, 'a') + ender + std::string(after, 'b') + "\"";
        const auto parsed = parse_json(text);
        const std::optional<std::string> expected =
            parsed && parsed->is_string() ? std::optional(parsed->get<std::string>()) : std::nullopt;
        EXPECT_EQ(scan(text), expected) << testing::PrintToString(text);
      }
    }
  }
}

TEST(JsonScanner, PlainKeysEndAtTheFirstByteThatIsNotPlain) {
  struct Case {
    std::string ender;
    std::optional<std::string> key_end;  // what the key ends with, nothing when it is not plain
  };
  const Case cases[] = {
      {"\"", ""}, {"~", "~"}, {"\x7f", "\x7f"}, {" ", " "}, {"\\n", std::nullopt}, {"\x01", std::nullopt},
      {"\x1f", std::nullopt}, {"\xc3\xa9", std::nullopt}, {"\xff", std::nullopt},
  };
  for (const Case& c : cases) {
    for (std::size_t before = 0; before < 40; ++before) {
      for (const std::size_t after : {0, 1, 16}) {
        // The quote itself closes the key.
        const bool closes = c.ender == "\"";
        const std::string tail = closes ? "" : std::string(after, 'b');
        const std::string text = "\"" + std::string(before, 'a') + c.ender + tail + (closes ? ":1" : "\":1");
        JsonScanner in(text);
        const auto key = in.plain_key();
        SCOPED_TRACE(testing::PrintToString(text));
        if (!c.key_end) {
          EXPECT_EQ(key, std::nullopt);
          continue;
        }
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(*key, std::string(before, 'a') + *c.key_end + tail);
        EXPECT_TRUE(in.consume(':'));
      }
    }
  }
}

}  // namespace
}  // namespace zarn::platform::json
