/*
 * Checks how TOML text becomes plain structs and how failures are worded and placed. Sample
 * records are described by toml_reader overloads, which list fields in a fixed order, and the enum
 * supplies its texts through toml_enum_texts. The tests push a text through read_text and compare
 * the filled struct or the error's reason, line and column; one instead builds its table by hand
 * and calls read_value. The ErrorLayout tests compare the rendered message down to its carets, and
 * for very long lines take it apart with pointed. Expected wording is mostly exact, so reordering
 * fields or changing a default here changes expected results.
 */
#include "platform/toml/reader.hpp"

#include <array>
#include <string>
#include <utility>
#include <vector>
#include <variant>

#include <gtest/gtest.h>

#include "platform/text/utf8.hpp"

namespace zarn::platform::toml {
namespace {

// A settings-shaped record family, described the way the config and session code describe
// theirs.
enum class Color { red, green, blue_green };

// Texts stand in enumerator order, so position 2 is blue_green although the text has a hyphen. The
// same order appears in the "expected one of" message. The array is static because the returned
// span does not own it.
std::span<const std::string_view> toml_enum_texts(std::type_identity<Color>) {
  static constexpr std::array<std::string_view, 3> kTexts{"red", "green", "blue-green"};
  return kTexts;
}

// Every member is optional, so an empty inline table `{}` still gives a Sampling that is present.
struct Sampling {
  std::optional<double> temperature;
  std::optional<std::uint32_t> max_tokens;
  std::optional<std::vector<std::string>> stop;
};

struct Agent {
  std::string name;
  std::optional<std::string> model;
  // The initializer does not make the key optional: the reader lists color without `defaulted`, so
  // a table lacking it fails with "missing field `color`".
  Color color = Color::red;
  bool tools = true;
  std::vector<std::string> tags;
  std::optional<Sampling> sampling;
  std::uint64_t budget = 0;
};

struct Settings {
  std::vector<Agent> agents;
  // A map orders its entries by key, so the order in the file is lost here.
  std::map<std::string, std::string> env;
  // A list of pairs is also filled from a table, but keeps the order of the file.
  std::vector<std::pair<std::string, std::uint32_t>> limits;
  std::optional<std::string> language;
};

// The reader is a function-local static: it is built on the first call, and the returned reference
// stays valid for later calls.
const RecordReader<Sampling>& toml_reader(std::type_identity<Sampling>) {
  static const auto reader = RecordReader<Sampling>("Sampling")
                                 .field("temperature", &Sampling::temperature)
                                 .field("max_tokens", &Sampling::max_tokens)
                                 .field("stop", &Sampling::stop);
  return reader;
}

// The order of the field calls is part of the behaviour: positional arrays are matched against it,
// and the first required field missing in this order is the one reported. A field marked
// `defaulted` may be left out of both forms; a plain optional may be left out of a table but not
// out of an array.
const RecordReader<Agent>& toml_reader(std::type_identity<Agent>) {
  static const auto reader = RecordReader<Agent>("Agent")
                                 .field("name", &Agent::name)
                                 .field("model", &Agent::model)
                                 .field("color", &Agent::color)
                                 .field("tools", &Agent::tools, defaulted)
                                 .field("tags", &Agent::tags, defaulted)
                                 .field("sampling", &Agent::sampling)
                                 .field("budget", &Agent::budget, defaulted);
  return reader;
}

// The "expected one of" list for an unknown key follows this order. With three defaulted fields
// and one optional, no key is required.
const RecordReader<Settings>& toml_reader(std::type_identity<Settings>) {
  static const auto reader = RecordReader<Settings>("Settings")
                                 .field("agents", &Settings::agents, defaulted)
                                 .field("env", &Settings::env, defaulted)
                                 .field("limits", &Settings::limits, defaulted)
                                 .field("language", &Settings::language);
  return reader;
}

struct Thinking {
  std::string text;
  std::string signature;
};
struct Redacted {
  std::string data;
};
using Block = std::variant<Thinking, Redacted>;

// The block_type key selects the variant. The names given to `variant` show up in messages as
// "Block::Thinking", while the tag texts are what the file must contain.
const TaggedReader<Block>& toml_reader(std::type_identity<Block>) {
  static const auto reader =
      TaggedReader<Block>("Block", "block_type")
          .variant("thinking", RecordReader<Thinking>::variant("Block", "Thinking")
                                   .field("text", &Thinking::text)
                                   .field("signature", &Thinking::signature))
          .variant("redacted_thinking",
                   RecordReader<Redacted>::variant("Block", "RedactedThinking").field("data", &Redacted::data));
  return reader;
}

// The root of a TOML document is a table, so the blocks need a record with a key to hang from.
struct Conversation {
  std::vector<Block> blocks;
};

const RecordReader<Conversation>& toml_reader(std::type_identity<Conversation>) {
  static const auto reader =
      RecordReader<Conversation>("Conversation").field("blocks", &Conversation::blocks, defaulted);
  return reader;
}

template <class T>
[[nodiscard]] std::expected<T, Error> read_text(std::string text, ReadOptions options = {}) {
  return parse_and_read<T>(std::move(text), options);
}

// Covers both kinds of omission: a defaulted field keeps its initializer, as tools stays true for
// alice, and an optional stays empty, as sampling does for bob.
TEST(RecordReader, ReadsNestedRecordsInFileOrderWithDefaults) {
  const auto settings = read_text<Settings>(R"(language = "en"

[env]
B = "2"
A = "1"

[limits]
zeta = 1
alpha = 2

[[agents]]
name = "alice"
color = "blue-green"
tags = ["x", "y"]

[agents.sampling]
temperature = 1
stop = []

[[agents]]
name = "bob"
model = "m"
color = "green"
tools = false
budget = 18446744073709551615
)");
  // The ASSERT ends the test on failure, since the lines below dereference the result.
  ASSERT_TRUE(settings) << settings.error().message();
  ASSERT_EQ(settings->agents.size(), 2u);
  const Agent& alice = settings->agents[0];
  EXPECT_EQ(alice.name, "alice");
  EXPECT_FALSE(alice.model);
  EXPECT_EQ(alice.color, Color::blue_green);
  EXPECT_TRUE(alice.tools);
  EXPECT_EQ(alice.tags, (std::vector<std::string>{"x", "y"}));
  ASSERT_TRUE(alice.sampling);
  // The file says `temperature = 1`; an integer is accepted where a double is wanted.
  EXPECT_EQ(alice.sampling->temperature, 1.0);
  EXPECT_FALSE(alice.sampling->max_tokens);
  ASSERT_TRUE(alice.sampling->stop);  // present and empty differs from absent
  EXPECT_TRUE(alice.sampling->stop->empty());
  const Agent& bob = settings->agents[1];
  EXPECT_EQ(bob.model, "m");
  EXPECT_FALSE(bob.tools);
  EXPECT_FALSE(bob.sampling);
  // This is 2^64 - 1, the largest value budget can hold, and one that a signed 64-bit step on the
  // way would lose.
  EXPECT_EQ(bob.budget, 18446744073709551615u);
  EXPECT_EQ(settings->env, (std::map<std::string, std::string>{{"A", "1"}, {"B", "2"}}));
  // zeta comes before alpha as in the file; sorting by key would swap them.
  const std::vector<std::pair<std::string, std::uint32_t>> limits{{"zeta", 1}, {"alpha", 2}};
  EXPECT_EQ(settings->limits, limits);
  EXPECT_EQ(settings->language, "en");
}

TEST(RecordReader, EmptyDocumentTakesEveryDefault) {
  const auto settings = read_text<Settings>("");
  ASSERT_TRUE(settings);
  EXPECT_TRUE(settings->agents.empty());
  EXPECT_FALSE(settings->language);
}

TEST(RecordReader, PositionalFormFillsFieldsInDeclarationOrder) {
  // The first array has six items and stops at sampling. The second has eight for seven fields,
  // and its surplus "extra" is ignored.
  const auto settings = read_text<Settings>(
      R"(agents = [["a", "m", "green", true, [], {temperature = 0.5}], ["b", "n", "red", false, ["t"], {}, 7, "extra"]])");
  ASSERT_TRUE(settings) << settings.error().message();
  ASSERT_EQ(settings->agents.size(), 2u);
  EXPECT_EQ(settings->agents[0].color, Color::green);
  EXPECT_EQ(settings->agents[0].sampling->temperature, 0.5);
  EXPECT_EQ(settings->agents[0].budget, 0u);  // not reached: defaulted
  EXPECT_FALSE(settings->agents[1].tools);
  EXPECT_EQ(settings->agents[1].tags, std::vector<std::string>{"t"});
  EXPECT_EQ(settings->agents[1].budget, 7u);

  // An optional field without a default must still be reached by the array.
  const auto short_form = read_text<Settings>(R"(agents = [["a", "m", "green"]])");
  ASSERT_FALSE(short_form);
  // The length reported is the index of the field that could not be filled, not the three items
  // given: tools (3) and tags (4) take their defaults, sampling (5) has none.
  EXPECT_EQ(short_form.error().reason(), "invalid length 5, expected struct Agent with 7 elements");
}

struct MessageCase {
  const char* name;
  std::string text;
  // Line and column count from 1, and the column counts characters, not bytes.
  std::size_t line;
  std::size_t column;
  std::string reason;
};

TEST(RecordReader, MessagesNameWhatWasFoundAndWhatWasExpected) {
  const std::string agent = "[[agents]]\nname = \"a\"\ncolor = \"red\"\n";
  // The wording depends on the size of the number. An integer within 64 bits but outside the
  // field's range is an "invalid value"; from 2^64 it is an "invalid type" marked i128, from 2^127
  // marked u128, and at 2^128 the literal itself overflows. That last failure comes up even under
  // a key no field claims, as the skipped-key cases show. Date-time literals count as maps.
  const MessageCase cases[] = {
      {"missing field at the table", "[[agents]]\nmodel = \"m\"\n", 1, 1, "missing field `name`"},
      {"missing fields in declaration order", "[[agents]]\nname = \"a\"\n", 1, 1, "missing field `color`"},
      {"present keys are read before missing fields", "[[agents]]\ncolor = 5\n", 2, 9,
       "invalid type: integer `5`, expected a string"},
      {"integer for a string", "[[agents]]\nname = 5\n", 2, 8, "invalid type: integer `5`, expected a string"},
      {"string for u64", agent + "budget = \"x\"\n", 4, 10, "invalid type: string \"x\", expected u64"},
      {"escapes in the found string", agent + "budget = \"a\\\"b\\\\c\\nd\\u001b\"\n", 4, 10,
       "invalid type: string \"a\\\"b\\\\c\\nd\\u{1b}\", expected u64"},
      {"float for u64", agent + "budget = 2.5\n", 4, 10, "invalid type: floating point `2.5`, expected u64"},
      {"whole float keeps its point", agent + "budget = 2e3\n", 4, 10,
       "invalid type: floating point `2000.0`, expected u64"},
      {"negative for u64", agent + "budget = -1\n", 4, 10, "invalid value: integer `-1`, expected u64"},
      {"2^64 needs 128 bits", agent + "budget = 18446744073709551616\n", 4, 10,
       "invalid type: integer `18446744073709551616` as i128, expected u64"},
      {"2^127 fits only u128", agent + "budget = 170141183460469231731687303715884105728\n", 4, 10,
       "invalid type: integer `170141183460469231731687303715884105728` as u128, expected u64"},
      {"beyond 128 bits", agent + "budget = 340282366920938463463374607431768211456\n", 4, 10,
       "integer number overflowed"},
      {"overflow in a skipped key", agent + "unknown = [1, 0x1_0000_0000_0000_0000_0000_0000_0000_0000]\n", 4, 15,
       "integer number overflowed"},
      {"float overflow in a skipped key", "x = { y = 1e400 }\n", 1, 11, "floating-point number overflowed"},
      {"u32 range", agent + "[agents.sampling]\nmax_tokens = 4294967296\n", 5, 14,
       "invalid value: integer `4294967296`, expected u32"},
      {"unknown variant", "[[agents]]\nname = \"a\"\ncolor = \"Red\"\n", 3, 9,
       "unknown variant `Red`, expected one of `red`, `green`, `blue-green`"},
      {"string for a list", agent + "tags = \"x\"\n", 4, 8, "invalid type: string \"x\", expected a sequence"},
      {"array for a string", "[[agents]]\nname = [1]\n", 2, 8, "invalid type: sequence, expected a string"},
      {"inline table for a string", "[[agents]]\nname = {}\n", 2, 8, "invalid type: map, expected a string"},
      {"date-time literal for a string", "[[agents]]\nname = 1979-05-27\n", 2, 8,
       "invalid type: map, expected a string"},
      {"boolean for a string", "[[agents]]\nname = true\n", 2, 8, "invalid type: boolean `true`, expected a string"},
      {"string for the list of records", "agents = \"x\"\n", 1, 10, "invalid type: string \"x\", expected a sequence"},
      {"string for a record", "agents = [\"x\"]\n", 1, 11, "invalid type: string \"x\", expected struct Agent"},
      {"positional form too short", "agents = [[\"a\"]]\n", 1, 11,
       "invalid length 1, expected struct Agent with 7 elements"},
      {"positional item of the wrong kind", "agents = [[\"a\", 5]]\n", 1, 17,
       "invalid type: integer `5`, expected a string"},
      {"map value of the wrong kind", "[env]\nA = 1\n", 2, 5, "invalid type: integer `1`, expected a string"},
      {"table for a map of strings", "env = [1]\n", 1, 7, "invalid type: sequence, expected a map"},
  };
  for (const auto& c : cases) {
    const auto result = read_text<Settings>(c.text);
    // A case that reads without failing has no error to inspect, so the test stops here; the name
    // tells which case it was.
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().reason(), c.reason) << c.name;
    EXPECT_EQ(result.error().line(), c.line) << c.name;
    EXPECT_EQ(result.error().column(), c.column) << c.name;
  }
}

TEST(RecordReader, AcceptsTheWholeUnsignedRangeAndIntegersForFloats) {
  // The hexadecimal budget is 2^64 - 1 and max_tokens is 2^32 - 1, both the top of their ranges.
  // The unknown key holds 2^64, which no field here could take, but it fits 128 bits and is
  // skipped without failure.
  const auto settings = read_text<Settings>(
      "[[agents]]\nname = \"a\"\ncolor = \"red\"\nbudget = 0xffff_ffff_ffff_ffff\n"
      "sampling = { temperature = 2, max_tokens = 4294967295 }\nunknown = 18446744073709551616\n");
  ASSERT_TRUE(settings) << settings.error().message();
  EXPECT_EQ(settings->agents[0].budget, 18446744073709551615u);
  EXPECT_EQ(settings->agents[0].sampling->temperature, 2.0);
  EXPECT_EQ(settings->agents[0].sampling->max_tokens, 4294967295u);
}

TEST(RecordReader, DuplicateFieldInATableBuiltInCode) {
  // A text with the same key twice fails as "duplicate key", so the table is built in code to
  // reach the separate "duplicate field" check. Inserting the second entry under the same key must
  // therefore succeed.
  Value root = make_table(TableKind::root);
  Value english;
  english.emplace_string() = "en";
  Value french;
  french.emplace_string() = "fr";
  root.table().insert("language", {0, 8}, std::move(english));
  root.table().insert("language", {9, 17}, std::move(french));
  const auto result = read_value<Settings>(root, {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().reason, "duplicate field `language`");
  // The error points at the second key, whose span was passed to insert. An error from read_value
  // exposes reason and span as members, where one from read_text offers reason, line and column as
  // functions.
  EXPECT_EQ(result.error().span, (Span{9, 17}));
}

TEST(RecordReader, KeyOrderDecidesWhichFailureComesFirst) {
  const std::string text = "[[agents]]\nname = 1\nmodel = 2\ncolor = 3\n";
  const auto in_file_order = read_text<Settings>(text);
  ASSERT_FALSE(in_file_order);
  EXPECT_EQ(in_file_order.error().line(), 2u);
  const auto sorted = read_text<Settings>(text, {.key_order = KeyOrder::sorted});
  ASSERT_FALSE(sorted);
  EXPECT_EQ(sorted.error().line(), 4u);  // color < model < name
}

TEST(RecordReader, StrictModeRefusesUnknownKeysAtTheKey) {
  const std::string text = "language = \"en\"\nlanguges = 1\n";
  // By default the misspelt key is skipped, together with its value.
  EXPECT_TRUE(read_text<Settings>(text));
  const auto strict = read_text<Settings>(text, {.unknown_keys = UnknownKeys::refuse});
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().reason(),
            "unknown field `languges`, expected one of `agents`, `env`, `limits`, `language`");
  EXPECT_EQ(strict.error().line(), 2u);
  // Column 1 is the key; the value would be at column 12.
  EXPECT_EQ(strict.error().column(), 1u);
}

TEST(TaggedReader, ChoosesTheVariantByItsTag) {
  // In the first block, `data` belongs to the other variant and is ignored. In the last one the
  // tag comes after the fields, so the reader cannot rely on seeing it first.
  const auto read = read_text<Conversation>(R"([[blocks]]
block_type = "thinking"
text = "hmm"
signature = "sig"
data = "ignored"

[[blocks]]
block_type = "redacted_thinking"
data = "opaque"

[[blocks]]
text = "tag after the fields"
signature = "s"
block_type = "thinking"
)");
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_EQ(read->blocks.size(), 3u);
  EXPECT_EQ(std::get<Thinking>(read->blocks[0]).text, "hmm");
  EXPECT_EQ(std::get<Redacted>(read->blocks[1]).data, "opaque");
  EXPECT_EQ(std::get<Thinking>(read->blocks[2]).signature, "s");
}

TEST(TaggedReader, Messages) {
  // In the positional form the first item is the tag and the rest are counted as fields:
  // `["thinking", "t"]` leaves one, so signature at index 1 is missing and the length reported is
  // 1. The held-key case fails on a number that a plain record skips under an unknown key, even
  // though the tag precedes it.
  const MessageCase cases[] = {
      {"unknown tag", "[[blocks]]\nblock_type = \"thought\"\n", 2, 14,
       "unknown variant `thought`, expected `thinking` or `redacted_thinking`"},
      {"no tag", "[[blocks]]\ntext = \"t\"\n", 1, 1, "missing field `block_type`"},
      {"variant field missing", "[[blocks]]\nblock_type = \"redacted_thinking\"\ntext = \"t\"\nsignature = \"s\"\n",
       1, 1, "missing field `data`"},
      {"tag of the wrong kind", "[[blocks]]\nblock_type = 5\n", 2, 14,
       "invalid type: integer `5`, expected variant identifier"},
      {"128-bit integer in a held key", "[[blocks]]\nblock_type = \"thinking\"\nextra = 18446744073709551616\n", 3, 9,
       "invalid type: integer `18446744073709551616` as i128, expected any value"},
      {"positional form too short", "blocks = [[\"thinking\", \"t\"]]\n", 1, 11,
       "invalid length 1, expected struct variant Block::Thinking with 2 elements"},
      {"empty positional form", "blocks = [[]]\n", 1, 11, "missing field `block_type`"},
      {"date-time literal reads as a table without keys", "blocks = [1979-05-27T07:32:00Z]\n", 1, 11,
       "missing field `block_type`"},
      {"string for the block", "blocks = [\"x\"]\n", 1, 11,
       "invalid type: string \"x\", expected internally tagged enum Block"},
  };
  for (const auto& c : cases) {
    const auto result = read_text<Conversation>(c.text);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().reason(), c.reason) << c.name;
    EXPECT_EQ(result.error().line(), c.line) << c.name;
    EXPECT_EQ(result.error().column(), c.column) << c.name;
  }
  // The tag has been taken off the front, so "d" fills data, the variant's first field.
  const auto positional = read_text<Conversation>("blocks = [[\"redacted_thinking\", \"d\"]]\n");
  ASSERT_TRUE(positional);
  EXPECT_EQ(std::get<Redacted>(positional->blocks[0]).data, "d");
}

struct CaretCase {
  const char* name;
  std::string text;
  std::string message;
};

TEST(ErrorLayout, CaretsUnderTheOffendingCharacters) {
  const CaretCase cases[] = {
      {"first line", "language = 5\n",
       "TOML parse error at line 1, column 12\n"
       "  |\n"
       "1 | language = 5\n"
       "  |            ^\n"
       "invalid type: integer `5`, expected a string\n"},
      {"a tab before the value counts as one character", "language =\t[1, 2]\n",
       "TOML parse error at line 1, column 12\n"
       "  |\n"
       "1 | language =\t[1, 2]\n"
       "  |            ^^^^^^\n"
       "invalid type: sequence, expected a string\n"},
      {"multi-byte characters before and inside the span", "env = { \"\xC3\xA9\" = \"x\", n = 1979-05-27 }\n",
       "TOML parse error at line 1, column 24\n"
       "  |\n"
       "1 | env = { \"\xC3\xA9\" = \"x\", n = 1979-05-27 }\n"
       "  |                        ^^^^^^^^^^\n"
       "invalid type: map, expected a string\n"},
      {"a span over several lines marks its first line", "\n\n\n\n\n\n\n\n\nlanguage = [\n  1,\n]\n",
       "TOML parse error at line 10, column 12\n"
       "   |\n"
       "10 | language = [\n"
       "   |            ^\n"
       "invalid type: sequence, expected a string\n"},
      {"a missing field at the header, CRLF line ends", "[[agents]]\r\nname = \"\xE2\x82\xAC\"\r\n",
       "TOML parse error at line 1, column 1\n"
       "  |\n"
       "1 | [[agents]]\n"
       "  | ^^^^^^^^^^\n"
       "missing field `color`\n"},
  };
  for (const auto& c : cases) {
    const auto result = read_text<Settings>(c.text);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message(), c.message) << c.name;
  }
}

TEST(ErrorLayout, EmptyDocumentFailurePointsAtTheStart) {
  // Agent is read straight from the root table here, so name, its first required field, is missing
  // at the start. The quoted line is empty and still gets one caret.
  const auto result = read_text<Agent>("");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "TOML parse error at line 1, column 1\n"
            "  |\n"
            "1 | \n"
            "  | ^\n"
            "missing field `name`\n");
}

TEST(ErrorLayout, ValueSpanningCharactersCountsCharactersNotBytes) {
  // The quoted value is seven bytes but five characters, and gets five carets.
  const auto result = read_text<Settings>("[[agents]]\nname = \"a\"\ncolor = \"r\xC3\xA9\xC3\xA9\"\n");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "TOML parse error at line 3, column 9\n"
            "  |\n"
            "3 | color = \"r\xC3\xA9\xC3\xA9\"\n"
            "  |         ^^^^^\n"
            "unknown variant `r\xC3\xA9\xC3\xA9`, expected one of `red`, `green`, `blue-green`\n");
}


// The code point of the quoted line that the first caret stands under, with the message's lines.
struct Pointed {
  std::vector<std::string> lines;
  // Holds the whole third line including the gutter, one element per code point, so an index here
  // matches a position in the caret line.
  std::u32string quoted;
  std::size_t caret = 0;
  std::size_t carets = 0;
};

Pointed pointed(const std::string& message) {
  Pointed out;
  std::size_t from = 0;
  // A piece counts as a line when a newline ends it. A full message gives five: heading, empty
  // gutter, quoted line, carets, reason.
  for (std::size_t at; (at = message.find('\n', from)) != std::string::npos; from = at + 1) {
    out.lines.push_back(message.substr(from, at - from));
  }
  // Too short to hold a caret line; the caller's check for five lines then reports it.
  if (out.lines.size() < 4) return out;
  const std::string& line = out.lines[2];
  // The quoted line may hold multi-byte characters, so it is decoded rather than indexed by byte.
  for (std::size_t i = 0; i < line.size();) {
    const auto decoded = text::decode_code_point(line, i);
    out.quoted.push_back(decoded.value);
    i += decoded.length;
  }
  // Before the first caret this line is plain ASCII, so its byte offset is also a character
  // offset. With no caret at all, find gives npos, which the caller's bound check turns into a
  // failure.
  out.caret = out.lines[3].find('^');
  out.carets = out.lines[3].size() - out.caret;
  return out;
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Lines of megabytes quote a window around the column, marked where cut, with the carets still
// under the character the error means; what a reason quotes of the file is cut too.
TEST(ErrorLayout, ALongLineIsQuotedAroundTheColumn) {
  // This is 5,242,880 bytes on one line, while the accents are 3000 characters in 6000 bytes, so a
  // window cut by bytes could split one.
  const std::string mega = repeated("b", 5 << 20);
  const std::string accents = repeated("\xC3\xA9", 3000);
  struct Case {
    const char* name;
    std::string text;
    char32_t under_caret;
    // 100 is expected where the offending span runs far past the quoted part.
    std::size_t carets;
    bool cut_before, cut_after;
    // Only the start is compared, because the reason shortens what it quotes from the file.
    std::string reason_start;
  } cases[] = {
      {"an unterminated string of 5 MB", "language = \"" + mega, U'"', 100, false, true, "unterminated string"},
      {"the column in the middle, characters of two bytes around it",
       "env = { k = \"" + accents + "\", n = 5, m = \"" + accents + "\" }\n", U'5', 1, true, true,
       "invalid type: integer `5`, expected a string"},
      {"the column near the end of a long line", "env = { k = \"" + mega + "\", n = 5 }\n", U'5', 1, true, false,
       "invalid type: integer `5`, expected a string"},
      {"a long value quoted by the reason",
       "[[agents]]\nname = \"a\"\ncolor = \"red\"\nbudget = \"" + mega + "\"\n", U'"', 100, false, true,
       "invalid type: string \"bbbb"},
      {"a long variant", "[[agents]]\nname = \"a\"\ncolor = \"" + mega + "\"\n", U'"', 100, false, true,
       "unknown variant `bbbb"},
      {"a long key defined twice", "\"" + mega + "\" = 1\n\"" + mega + "\" = 2\n", U'"', 100, false, true,
       "duplicate key `"},
  };
  for (const auto& c : cases) {
    const auto result = read_text<Settings>(c.text);
    ASSERT_FALSE(result) << c.name;
    const std::string& message = result.error().message();
    // The limit is in bytes and leaves room for two-byte characters; the texts themselves reach
    // megabytes.
    EXPECT_LT(message.size(), 1500u) << c.name;
    const Pointed shown = pointed(message);
    ASSERT_EQ(shown.lines.size(), 5u) << c.name << "\n" << message;
    // Must hold before the caret is used as an index on the next line.
    ASSERT_LT(shown.caret, shown.quoted.size()) << c.name << "\n" << message;
    EXPECT_EQ(shown.quoted[shown.caret], c.under_caret) << c.name << "\n" << message;
    EXPECT_EQ(shown.carets, c.carets) << c.name;
    const std::size_t margin = shown.lines[1].size() + 1;  // "N | " before the quoted text
    EXPECT_EQ(shown.quoted[margin] == U'…', c.cut_before) << c.name << "\n" << message;
    EXPECT_EQ(shown.quoted.back() == U'…', c.cut_after) << c.name << "\n" << message;
    EXPECT_TRUE(shown.lines[4].starts_with(c.reason_start)) << c.name << "\n" << shown.lines[4];
  }
}

// As many characters as are quoted on either side of the column: the whole line, nothing marked.
TEST(ErrorLayout, ALineOfExactlyTheQuotedLengthIsNotCut) {
  // Call the constant N. The N - 3 letters and ` = ` with its opening quote put that quote at
  // column N + 1, with N characters before it; the quote and N - 1 letters after it make N more.
  // With N = 100 that is 97 letters and column 101. One character more on either side would exceed
  // the quoted length.
  const std::string text = std::string(kQuotedCharacters - 3, 'x') + " = \"" + std::string(kQuotedCharacters - 1, 'v') + "\n";
  const auto result = read_text<Settings>(text);
  ASSERT_FALSE(result);
  // Of the N + 1 spaces before the carets, one belongs to the gutter and N stand under the text
  // before the quote. The substr drops the final newline.
  EXPECT_EQ(result.error().message(), "TOML parse error at line 1, column " + std::to_string(kQuotedCharacters + 1) +
                                          "\n  |\n1 | " + text.substr(0, text.size() - 1) + "\n  |" +
                                          std::string(kQuotedCharacters + 1, ' ') + std::string(kQuotedCharacters, '^') +
                                          "\nunterminated string\n");
}

}  // namespace
}  // namespace zarn::platform::toml
