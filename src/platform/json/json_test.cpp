#include "platform/json/json.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <random>
#include <stdexcept>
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

// The writer writes strings itself; the text must stay what the library's own dump gives.
TEST(JsonWriter, AnExistingValueIsWrittenAsTheLibrarysDumpWritesIt) {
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
    JsonWriter(appended).value(value);
    EXPECT_EQ(appended, "x" + dump_json(value)) << dump_json(value);
  }
}

}  // namespace
}  // namespace zarn::platform::json

namespace zarn::platform::json {
namespace {

// The string body as the library's dump writes it, without the quotes.
std::string dumped_body(std::string_view text) {
  const std::string quoted = dump_json(nlohmann::json(std::string(text)));
  return quoted.substr(1, quoted.size() - 2);
}

// Bytes that each take a different way through the escaper: every escape, the bytes at the edges
// of the escaped range, well-formed sequences and broken ones the serializer replaces.
const std::vector<std::string> kAwkward = {
    "\"", "\\", std::string(1, '\0'), "\x01", "\x1f", "\n", " ", "\x7f", "\xc3\xa9", "\xe6\x97\xa5",
    "\xf0\x9f\x98\x80", "\xff", "\x80", "\xc3", "\xe6\x97", "\xf0\x9f\x98", "\xed\xa0\x80", "\xc0\xaf",
};

// Sixteen bytes are looked at at once: an awkward byte must be found at every offset of a block,
// in strings just shorter and longer than one or two blocks.
TEST(AppendJsonStringBody, EachAwkwardPieceAtEveryOffsetOfTwoBlocks) {
  for (const std::string& piece : kAwkward) {
    for (std::size_t before = 0; before <= 33; ++before) {
      for (const std::size_t after : {0, 1, 14, 15, 16, 17}) {
        const std::string text = std::string(before, 'a') + piece + std::string(after, 'b');
        std::string body = "x";
        append_json_string_body(text, body);
        EXPECT_EQ(body, "x" + dumped_body(text)) << testing::PrintToString(text);
      }
    }
  }
  for (const std::size_t size : {15, 16, 17, 32}) {
    std::string body;
    append_json_string_body(std::string(size, 'p'), body);
    EXPECT_EQ(body, std::string(size, 'p'));
  }
}

// Text that is not well-formed goes through in pieces, which must end where nothing broken spans
// them: around a broken sequence, inside a long run without ASCII, in runs of continuation bytes.
TEST(AppendJsonStringBody, LongTextsWithBrokenBytesNearThePieceSeams) {
  const std::string cjk = "\xe6\x97\xa5";
  std::vector<std::string> texts;
  for (const std::size_t size : {65535, 65536, 65537}) {
    for (const char* bad : {"\xff", "\xe6\x97", "\xf0\x9f\x98", "\x80\x80\x80\x80\x80"}) {
      for (const std::size_t shift : {0, 1, 2, 3, 4}) {
        texts.push_back(std::string(size - shift, 'a') + bad + "tail");
        std::string wide;
        while (wide.size() < size - shift) wide += cjk;
        texts.push_back(wide + bad + cjk + cjk);
      }
    }
  }
  texts.push_back(std::string(200'000, '\x80'));
  texts.push_back(std::string(200'000, '\xff'));
  for (const std::string& text : texts) {
    std::string body;
    append_json_string_body(text, body);
    ASSERT_EQ(body, dumped_body(text)) << text.size();
  }
}

std::vector<nlohmann::json> mixed_strings(std::mt19937& random, std::size_t count, std::size_t pieces) {
  std::vector<nlohmann::json> values;
  for (std::size_t i = 0; i < count; ++i) {
    std::string text;
    for (std::size_t k = 0; k < pieces; ++k) {
      text += random() % 3 == 0 ? kAwkward[random() % kAwkward.size()] : std::string(random() % 20, 'w');
    }
    values.emplace_back(nlohmann::json{{"text", text}, {text.substr(0, 5), i}});
  }
  return values;
}

std::string written_in_pieces(const nlohmann::json& value, std::size_t piece, std::size_t* largest = nullptr) {
  std::string joined;
  std::string buffer;
  JsonWriter writer(buffer, piece, [&](std::string_view text) {
    joined += text;
    if (largest != nullptr) *largest = std::max(*largest, text.size());
  });
  writer.value(value);
  writer.finish();
  return joined;
}

// Piecewise writing cuts long strings; the pieces joined must be what the dump writes at any size,
// and none may grow much past its size, however long a string is.
TEST(JsonWriterPieces, PiecesJoinToTheDumpAndStayNearTheirSize) {
  std::mt19937 random(3);
  std::vector<nlohmann::json> values = mixed_strings(random, 40, 30);
  const std::vector<nlohmann::json> long_values = mixed_strings(random, 3, 20'000);
  values.insert(values.end(), long_values.begin(), long_values.end());
  std::string cjk;
  while (cjk.size() < 300'000) cjk += "\xe6\x97\xa5";
  values.emplace_back(cjk);
  values.emplace_back(cjk + "\xe6\x97" + cjk);
  values.emplace_back(std::string(300'000, '\x80'));
  values.emplace_back(std::string(300'000, 'a'));
  values.emplace_back(nullptr);
  const std::string dumped = dump_json(nlohmann::json(values));

  for (const std::size_t piece : {1, 2, 3, 7, 16, 17, 4096, 65536}) {
    std::size_t largest = 0;
    SCOPED_TRACE(piece);
    EXPECT_EQ(written_in_pieces(nlohmann::json(values), piece, &largest), dumped);
    // Six bytes out for a control byte in, up to three bytes past the cut to a character's end.
    EXPECT_LE(largest, 6 * (piece + 3) + 16);
  }

  // Text without escapes fills each piece to its size and a few bytes over at most.
  for (const nlohmann::json& text : {nlohmann::json(cjk), nlohmann::json(std::string(300'000, 'a'))}) {
    std::size_t largest = 0;
    written_in_pieces(nlohmann::json::array({text}), 4096, &largest);
    EXPECT_GE(largest, 4096u);
    EXPECT_LE(largest, 4096u + 8);
  }
}

// What is written by hand, members of a tree among them, is what the tree of it dumps as: commas,
// strings of several parts, and a tree's members before, between, after and named as the hand's.
TEST(JsonWriter, WritesWhatTheSameTreeDumpsAs) {
  const nlohmann::json small = {{"a", 1}, {"m", {{"k", nullptr}}}, {"text", "dropped"}, {"z", {true, 2.5}}};
  struct Case {
    std::vector<std::string> keys;  // written by hand, in this order, each holding its own name
    nlohmann::json expected;
  };
  const Case cases[] = {
      {{}, small},
      {{"0"}, {{"0", "0"}, {"a", 1}, {"m", {{"k", nullptr}}}, {"text", "dropped"}, {"z", {true, 2.5}}}},
      {{"b", "text"}, {{"a", 1}, {"b", "b"}, {"m", {{"k", nullptr}}}, {"text", "text"}, {"z", {true, 2.5}}}},
      {{"zz"}, {{"a", 1}, {"m", {{"k", nullptr}}}, {"text", "dropped"}, {"z", {true, 2.5}}, {"zz", "zz"}}},
  };
  for (const Case& c : cases) {
    std::string out = "x";
    JsonWriter writer(out);
    writer.begin_object();
    TreeMembers rest(writer, small);
    for (const std::string& key : c.keys) {
      rest.up_to(key);
      writer.key(key).string(key);
    }
    rest.up_to_end();
    writer.end_object();
    EXPECT_EQ(out, "x" + dump_json(c.expected)) << testing::PrintToString(c.keys);
  }

  std::string out;
  JsonWriter writer(out);
  writer.begin_array().begin_array().end_array().begin_object().end_object().string("");
  writer.begin_string().string_part("bad \xe6\x97").string_part("\n").string_part("\"q\"").end_string();
  writer.value(nlohmann::json::array({1, "two"})).begin_object().key("k").begin_array().value(3).end_array();
  writer.end_object().end_array();
  EXPECT_EQ(out, dump_json(nlohmann::json::array(
                     {nlohmann::json::array(), nlohmann::json::object(), "", "bad \xe6\x97\n\"q\"", {1, "two"}, {{"k", {3}}}})));
}

}  // namespace
}  // namespace zarn::platform::json
