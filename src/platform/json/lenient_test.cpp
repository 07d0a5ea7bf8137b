#include "platform/json/lenient.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace zarn::platform::json {
namespace {

using nlohmann::json;

// What parse_json refuses and the lenient parse reads, each as parse_json reads the second text;
// and what both read alike or both refuse (an empty second text).
TEST(LenientJson, ReadsLoneHalvesAndHugeNumbersAsParseJsonReadsTheirStandIns) {
  const struct {
    std::string text;
    std::string reads_as;
  } cases[] = {
      {R"({"t":"a\ud800b"})", R"({"t":"a\ufffdb"})"},
      {R"({"t":"\udc00"})", R"({"t":"\ufffd"})"},
      {R"({"t":"x\uD83D"})", R"({"t":"x\ufffd"})"},
      {R"({"t":"\ude00y"})", R"({"t":"\ufffdy"})"},
      {R"({"t":"\ud83d\ud83d\ude00"})", R"({"t":"\ufffd\ud83d\ude00"})"},
      {R"({"t":"\ud83d\u0041\udc00\ud83d"})", R"({"t":"\ufffd\u0041\ufffd\ufffd"})"},
      {R"(["\ud800","\ud800"])", R"(["\ufffd","\ufffd"])"},
      {R"({"k\udc00":1})", R"({"k\ufffd":1})"},
      {R"({"n":1e400,"m":-1E+400,"t":"\ud800"})", R"({"n":1.7976931348623157e308,"m":-1.7976931348623157e308,"t":"\ufffd"})"},
      {"[" + std::string(400, '9') + ",1e-400,0.5e309]", "[1.7976931348623157e308,0,1.7976931348623157e308]"},
      {R"({"t":"1e400 \ud800","n":1e99999999999999999999})", R"({"t":"1e400 \ufffd","n":1.7976931348623157e308})"},
      // Pairs, other escapes, an escaped backslash before "ud800" and numbers in range are left alone.
      {R"({"t":"\ud83d\ude00\u00e9\n","n":1e308})", R"({"t":"\ud83d\ude00\u00e9\n","n":1e308})"},
      {R"({"t":"\\ud800"})", R"({"t":"\\ud800"})"},
      // Not JSON either way.
      {R"({"t":"\ud8"})", ""},
      {R"("\)", ""},
      {R"({"t":"\ud800",})", ""},
      {"[1e400", ""},
  };
  for (const auto& c : cases) {
    const auto lenient = parse_json_lenient(c.text);
    if (c.reads_as.empty()) {
      ASSERT_FALSE(lenient.has_value()) << c.text;
      EXPECT_EQ(lenient.error().message(), parse_json(c.text).error().message()) << c.text;
      continue;
    }
    ASSERT_TRUE(lenient.has_value()) << c.text << ": " << lenient.error().message();
    EXPECT_EQ(lenient->value, *parse_json(c.reads_as)) << c.text;
  }
  EXPECT_EQ(parse_json_lenient("1e400")->value.get<double>(), std::numeric_limits<double>::max());
}

// A number reads as the largest double exactly where parse_json finds it past the range, on
// either side of the least number that rounds to infinity (2^1024 - 2^970).
TEST(LenientJson, NumbersAreMendedExactlyWhereParseJsonRefusesThem) {
  const std::string bound =
      "179769313486231580793728971405303415079934132710037826936173778980444968292764750946649017977587207096330286"
      "416692887910946555547851940402630657488671505820681908902000708383676273854845817711531764475730270069855571"
      "366959622842914819860834936475292719074168444365510704342711559699508093042880177904174497792";
  std::string below = bound;
  below.back() = '1';
  const std::vector<std::string> numbers = {
      "1.7976931348623157e308", "1.7976931348623158e308", "1.7976931348623159e308", "1.8e308", "17976931348623158e292",
      "0.17976931348623159e309", "0.000017976931348623159e313", "1e308", "10e307", "2e308", "-2e308", "1e309",
      bound, below, bound + ".0", below + ".99", "-" + bound, "1" + std::string(308, '0'), "1" + std::string(309, '0'),
      "0.0e999", "1e-400", "1E+308", "9.9e307",
  };
  for (const auto& number : numbers) {
    const auto strict = parse_json(number);
    const auto lenient = parse_json_lenient(number);
    ASSERT_TRUE(lenient.has_value()) << number;
    if (strict) {
      EXPECT_EQ(lenient->value, *strict) << number;
    } else {
      const double largest = std::numeric_limits<double>::max();
      EXPECT_EQ(lenient->value.get<double>(), number.starts_with('-') ? -largest : largest) << number;
    }
  }
  EXPECT_TRUE(parse_json(below).has_value());
  EXPECT_FALSE(parse_json(bound).has_value());
}

TEST(LenientJson, NestingTooDeepStaysRefused) {
  const std::string deep = R"({"t":"\ud800","x":)" + std::string(200, '[') + std::string(200, ']') + "}";
  const auto lenient = parse_json_lenient(deep);
  ASSERT_FALSE(lenient.has_value());
  EXPECT_EQ(lenient.error().kind, JsonError::Kind::TooDeep);
}

// A string that begins with a lone low half or ends with a lone high half says so, so that the
// two halves of a pair cut across two strings can still make their character.
TEST(LenientJson, TellsTheHalvesAStringBeginsOrEndsWith) {
  const struct {
    std::string text;
    char16_t leading_low;
    char16_t trailing_high;
  } cases[] = {
      {R"({"t":"smile \ud83d"})", 0, 0xD83D},
      {R"({"t":"\ude00 done"})", 0xDE00, 0},
      {R"({"t":"\ude00\ud83d"})", 0xDE00, 0xD83D},
      {R"({"t":"\udbff"})", 0, 0xDBFF},
      {R"({"t":"\udc00"})", 0xDC00, 0},
      // Halves inside the text, a high half first or a low half last, are no cut ends.
      {R"({"t":"a\ud83db"})", 0, 0},
      {R"({"t":"\ud83d a"})", 0, 0},
      {R"({"t":"a \ude00"})", 0, 0},
      {R"({"t":"\ud83d\ude00"})", 0, 0},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json_lenient(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    const auto moved = std::move(*parsed);  // the ends stay bound to the string
    const auto* cut = moved.cut_of(moved.value["t"].get_ref<const std::string&>());
    if (c.leading_low == 0 && c.trailing_high == 0) {
      EXPECT_EQ(cut, nullptr) << c.text;
      continue;
    }
    ASSERT_NE(cut, nullptr) << c.text;
    EXPECT_EQ(cut->leading_low, c.leading_low) << c.text;
    EXPECT_EQ(cut->trailing_high, c.trailing_high) << c.text;
  }
  // Only the string that has them: a sibling and a key tell nothing.
  const auto both = parse_json_lenient(R"({"a":"x","b\ud800":"\ud800","c":["\udc00y"]})");
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(both->value, *parse_json(R"({"a":"x","b\ufffd":"\ufffd","c":["\ufffdy"]})"));
  EXPECT_EQ(both->cut_of(both->value["a"].get_ref<const std::string&>()), nullptr);
  ASSERT_NE(both->cut_of(both->value["b\uFFFD"].get_ref<const std::string&>()), nullptr);
  ASSERT_NE(both->cut_of(both->value["c"][0].get_ref<const std::string&>()), nullptr);
  EXPECT_EQ(both->cut.size(), 2u);
}

// Text with characters near those the parse uses to find the halves again reads the same, its
// lone halves as U+FFFD, but tells no cut ends.
TEST(LenientJson, CharactersOfItsOwnNearTheMarksAreKept) {
  for (const std::string& own : {std::string("\xF4\x80\x80\x80"), std::string("\\udbc0\\udc00"),
                                 std::string("\\uDBC1\\uDFFF"), std::string("\xF4\x80\xA0\x80")}) {
    const std::string text = R"({"t":"\ud83d)" + own + R"(\ud83d"})";
    const auto parsed = parse_json_lenient(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    const auto& read = parsed->value["t"].get_ref<const std::string&>();
    const std::string own_read = parse_json("\"" + own + "\"")->get<std::string>();
    EXPECT_EQ(read, "\uFFFD" + own_read + "\uFFFD") << text;
    EXPECT_EQ(parsed->cut_of(read), nullptr) << text;
  }
}

}  // namespace
}  // namespace zarn::platform::json
