/*
 * Tests parsing through parse and the Document it returns: values of each type, spans of items and
 * sections, error positions, the nesting limit and input that is cut off. Tests that expect
 * success mostly go through parsed and look up top-level keys with at, while those that expect
 * failure call parse and read the error. Larger sets of cases are local tables of structs, and
 * their messages name the case, so that a failing row can be told from the others.
 */
#include "platform/toml/document.hpp"

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "platform/toml/reader.hpp"

namespace zarn::platform::toml {
namespace {

// A failed parse is recorded without stopping the test, and an empty Document is returned so that
// the caller can go on. The message is streamed only when the check fails, so error() is not
// called on a document that parsed.
Document parsed(std::string text) {
  auto document = parse(std::move(text));
  EXPECT_TRUE(document) << document.error().message();
  return document ? std::move(*document) : Document{};
}

// The result refers into the document, so the document must be a variable that outlives it; with a
// temporary it would dangle. A missing key is recorded as a failure and gives kNone, which is
// static so that the reference stays valid after the return.
const Value& at(const Document& document, std::string_view key) {
  const Value* value = document.root().table().find(key);
  EXPECT_NE(value, nullptr) << key;
  static const Value kNone;
  return value ? *value : kNone;
}

// A literal with the width and decimal text it must give. decimal is empty for overflow, where
// to_string has to return an empty string.
struct IntegerCase {
  std::string literal;
  IntegerWidth width;
  std::string decimal;
};

TEST(Parser, IntegersKeepTheirWidthBeyond64Bits) {
  // The rows stand on both sides of each limit: a value gets the first of i64, u64, i128 and u128
  // that holds it. 9223372036854775807 is i64 and one more is u64, but -9223372036854775809 skips
  // the unsigned width and becomes i128. Sign, underscores and base leave no trace in the decimal
  // text: -0 gives 0 and 0o777 gives 511.
  const IntegerCase cases[] = {
      {"0", IntegerWidth::i64, "0"},
      {"-0", IntegerWidth::i64, "0"},
      {"+1_000", IntegerWidth::i64, "1000"},
      {"9223372036854775807", IntegerWidth::i64, "9223372036854775807"},
      {"-9223372036854775808", IntegerWidth::i64, "-9223372036854775808"},
      {"9223372036854775808", IntegerWidth::u64, "9223372036854775808"},
      {"18446744073709551615", IntegerWidth::u64, "18446744073709551615"},
      {"0xffff_ffff_ffff_ffff", IntegerWidth::u64, "18446744073709551615"},
      {"18446744073709551616", IntegerWidth::i128, "18446744073709551616"},
      {"-9223372036854775809", IntegerWidth::i128, "-9223372036854775809"},
      {"170141183460469231731687303715884105727", IntegerWidth::i128, "170141183460469231731687303715884105727"},
      {"-170141183460469231731687303715884105728", IntegerWidth::i128, "-170141183460469231731687303715884105728"},
      {"170141183460469231731687303715884105728", IntegerWidth::u128, "170141183460469231731687303715884105728"},
      {"340282366920938463463374607431768211455", IntegerWidth::u128, "340282366920938463463374607431768211455"},
      {"340282366920938463463374607431768211456", IntegerWidth::overflow, ""},
      {"-170141183460469231731687303715884105729", IntegerWidth::overflow, ""},
      {"0o777", IntegerWidth::i64, "511"},
      {"0b1010", IntegerWidth::i64, "10"},
      {"0xDEAD_beef", IntegerWidth::i64, "3735928559"},
  };
  for (const auto& c : cases) {
    // No newline follows the literal, so these rows also check that the end of the text can end a
    // line.
    const Document document = parsed("n = " + c.literal);
    const Value& n = at(document, "n");
    ASSERT_EQ(n.kind(), Kind::integer) << c.literal;
    EXPECT_EQ(n.integer().width(), c.width) << c.literal;
    EXPECT_EQ(n.integer().to_string(), c.decimal) << c.literal;
  }
  // Conversions come back empty when the value is out of range: the largest u64 has no i64, and -1
  // has no u64.
  const Document limits = parsed("a = 18446744073709551615\nb = -9223372036854775808\nc = -1");
  EXPECT_EQ(at(limits, "a").integer().to_u64(), 18446744073709551615u);
  EXPECT_FALSE(at(limits, "a").integer().to_i64());
  EXPECT_EQ(at(limits, "b").integer().to_i64(), INT64_MIN);
  EXPECT_FALSE(at(limits, "c").integer().to_u64());
}

TEST(Parser, FloatsThatDoNotFitAreFlagged) {
  // A number too large for a double becomes an infinity of its sign and is flagged, which tells it
  // from an `inf` that was written out. One too small becomes 0 and is not flagged.
  const Document document = parsed("big = 1e400\nneg = -1_0e400\ntiny = 1e-400\ninf = -inf\nplain = 6.626e-34");
  EXPECT_TRUE(at(document, "big").floating().overflowed);
  EXPECT_EQ(at(document, "big").floating().value, INFINITY);
  EXPECT_EQ(at(document, "neg").floating().value, -INFINITY);
  EXPECT_FALSE(at(document, "tiny").floating().overflowed);
  EXPECT_EQ(at(document, "tiny").floating().value, 0.0);
  EXPECT_FALSE(at(document, "inf").floating().overflowed);
  EXPECT_DOUBLE_EQ(at(document, "plain").floating().value, 6.626e-34);
}

TEST(Parser, DateTimesKeepTheirFormAndFields) {
  // Covers the four forms: date and time with an offset, the same without one, a date alone and a
  // time alone. 2024-02-29 is a leap day, and second 60 is accepted.
  const Document document = parsed(
      "odt = 1979-05-27 07:32:00.1234567891-07:30\nldt = 1979-05-27t07:32:00\nld = 2024-02-29\nlt = 23:59:60.5");
  const DateTime& odt = at(document, "odt").date_time();
  EXPECT_EQ(odt.kind, DateTimeKind::offset_date_time);
  EXPECT_EQ(odt.nanosecond, 123456789u);  // cut, not rounded
  // -07:30 is -(7 * 60 + 30) minutes; the sign covers the minutes as well as the hours.
  EXPECT_EQ(odt.offset_minutes, -450);
  EXPECT_EQ(odt.to_string(), "1979-05-27T07:32:00.123456789-07:30");
  // The span still gives the source as written, with the space between date and time and the tenth
  // digit that the value has dropped.
  EXPECT_EQ(document.text(at(document, "odt").span), "1979-05-27 07:32:00.1234567891-07:30");
  // The lower-case `t` of the source is printed as `T`.
  EXPECT_EQ(at(document, "ldt").date_time().to_string(), "1979-05-27T07:32:00");
  EXPECT_EQ(at(document, "ld").date_time().kind, DateTimeKind::local_date);
  EXPECT_EQ(at(document, "lt").date_time().to_string(), "23:59:60.5");
}

TEST(Parser, StringsDecodeEveryForm) {
  const Document document = parsed(
      "a = \"tab\\t \\u00e9 \\U0001F600 \\\\ \\\"\"\n"
      "b = 'C:\\path'\n"
      "c = \"\"\"\n  one \\\n    two\"\"\"\"\n"
      "d = '''\nraw ''quotes'' '''''\n");
  EXPECT_EQ(at(document, "a").string(), "tab\t \xC3\xA9 \xF0\x9F\x98\x80 \\ \"");
  EXPECT_EQ(at(document, "b").string(), "C:\\path");
  // The newline right after the opening quotes is dropped, and the backslash at the line end
  // swallows the newline and the indent of the next line. Of the four closing quotes the first
  // belongs to the string.
  EXPECT_EQ(at(document, "c").string(), "  one two\"");
  // Five quotes end this one: two belong to the string and three close it. Pairs of quotes inside
  // do not close it.
  EXPECT_EQ(at(document, "d").string(), "raw ''quotes'' ''");
}

TEST(Parser, ItemsTileTheSourceAndKeepTheirParts) {
  // Mixes what could leave a gap between items: a byte order mark, an indented header with
  // trailing spaces, an array over several lines, a "\r\n" and a last line with no line end.
  const std::string text =
      "\xEF\xBB\xBF# top\n"
      "title = \"x\"   # trailing\n"
      "\n"
      "  [ server . \"a b\" ]  \n"
      "ports = [\n  1, # one\n  2,\n]\r\n"
      "last = { k = 1 }";
  const Document document = parsed(text);
  EXPECT_EQ(document.print(), text);
  EXPECT_EQ(document.byte_order_mark(), (Span{0, 3}));
  // Starts behind the three bytes of the byte order mark, which belong to no item. Each item must
  // begin where the one before it ended, and the last must end with the text.
  std::size_t next = 3;
  for (const Item& item : document.items()) {
    EXPECT_EQ(item.span.begin, next);
    next = item.span.end;
  }
  EXPECT_EQ(next, text.size());

  const auto& items = document.items();
  // Nine lines make six items, because the array takes four lines. ASSERT stops the test here,
  // before the indexing below could run past the end.
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[0].kind, ItemKind::comment);
  EXPECT_EQ(document.text(items[0].comment), "# top");
  EXPECT_EQ(items[1].kind, ItemKind::key_value);
  EXPECT_EQ(document.text(items[1].key), "title");
  EXPECT_EQ(document.text(items[1].value), "\"x\"");
  EXPECT_EQ(document.text(items[1].comment), "# trailing");
  EXPECT_EQ(items[2].kind, ItemKind::blank);
  EXPECT_EQ(items[3].kind, ItemKind::table_header);
  EXPECT_EQ(document.text(items[3].key), "server . \"a b\"");
  // The header runs from bracket to bracket and leaves out the indent and trailing spaces, which
  // only the item's span covers.
  EXPECT_EQ(document.text(items[3].header), "[ server . \"a b\" ]");
  EXPECT_EQ(document.text(items[4].value), "[\n  1, # one\n  2,\n]");
  // The item includes its "\r\n", while the value above stops at the closing bracket.
  EXPECT_EQ(document.text(items[4].span).back(), '\n');

  // The white space around the dot and the quotes are not part of the names, so the header opens
  // the table `a b` inside `server`.
  const Value& ports = *document.root().table().find("server")->table().find("a b")->table().find("ports");
  ASSERT_EQ(ports.array().size(), 2u);
  EXPECT_EQ(document.text(ports.array()[1].span), "2");
  const Entry& last = document.root().table().find("server")->table().find("a b")->table().entries().back();
  EXPECT_EQ(document.text(last.key_span), "last");
  EXPECT_EQ(document.text(last.value.span), "{ k = 1 }");
}

TEST(Parser, KeysKeepFileOrder) {
  // Neither level is in alphabetical order, so sorted storage would fail. m takes its place from
  // its first dotted key, and `m.b` joins that table instead of adding an entry.
  const Document document = parsed("z = 1\na = 2\nm.y = 3\nm.b = 4\n[q]\n[c]\n");
  std::vector<std::string> keys;
  for (const auto& entry : document.root().table().entries()) keys.push_back(entry.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m", "q", "c"}));
  const auto& m = document.root().table().find("m")->table().entries();
  EXPECT_EQ(m[0].key, "y");
  EXPECT_EQ(m[1].key, "b");
}

TEST(Parser, LargeTablesFindEveryKey) {
  const auto key = [](int i) {
    std::string name = "k";
    name += std::to_string(i);
    return name;
  };
  std::string text;
  for (int i = 0; i < 500; ++i) text += key(i) + " = " + std::to_string(i) + "\n";
  const Document document = parsed(text);
  for (int i = 0; i < 500; ++i) {
    const Value* value = document.root().table().find(key(i));
    // ASSERT, because the next line reads through the pointer.
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->integer().to_i64(), i);
  }
  // The repeated key stands in the middle of the table, so the duplicate check has to work on a
  // large table and not just near its ends.
  EXPECT_FALSE(parse(text + "k250 = 1\n"));
}

TEST(Parser, SectionsOwnTheCommentsAboveTheirHeader) {
  const std::string text =
      "a = 1\n"
      "# above [t], so it goes with [t]\n"
      "\n"
      "[t]\n"
      "x = 1\n"
      "# trailing comment of t belongs to [[u]]\n"
      "[[u]]\n"
      "[u.v]\n"
      "[[u]]\n";
  const Document document = parsed(text);
  const auto& sections = document.sections();
  // One for the root and one for each of the four headers. The comment and blank line above `[t]`
  // start its section, and the comment under `x = 1` starts that of the first `[[u]]`.
  ASSERT_EQ(sections.size(), 5u);
  EXPECT_EQ(document.text(sections[0].span), "a = 1\n");
  EXPECT_TRUE(document.text(sections[1].span).starts_with("# above [t]"));
  EXPECT_TRUE(document.text(sections[1].span).ends_with("x = 1\n"));
  EXPECT_TRUE(document.text(sections[2].span).starts_with("# trailing"));
  // The index in a step is the array element that was newest when the header was read: 0 for the u
  // that holds v, and 1 for the second `[[u]]`. A plain table has no index.
  EXPECT_EQ(sections[3].path, (std::vector<PathStep>{{"u", 0}, {"v", std::nullopt}}));
  EXPECT_EQ(sections[4].path, (std::vector<PathStep>{{"u", 1}}));
  EXPECT_TRUE(sections[4].array);
}

// A text that must be refused, with the line and column, both from 1, and the exact reason.
struct ErrorCase {
  std::string text;
  std::size_t line;
  std::size_t column;
  std::string reason;
};

TEST(Parser, ErrorsCarryOffsetLineAndColumn) {
  // The column is where the offending part starts, not where parsing stopped: `[t.x]` is blamed at
  // 4, on x, and an open string at its first quote. Columns count characters, so in the row with
  // `\xC3\xA9` the control byte has offset 7 and column 7, since five characters and one two-byte
  // character stand before it. A trailing comma in an inline table is blamed on the brace after
  // it, at 12.
  const ErrorCase cases[] = {
      {"a = 1\na = 2\n", 2, 1, "duplicate key `a`"},
      {"a.b = 1\na.b.c = 2\n", 2, 3, "duplicate key `a.b`"},
      {"[a]\nb = 1\n[a]\n", 3, 2, "table `a` is already defined"},
      {"[t]\nx.y = 1\n[t.x]\n", 3, 4, "table `t.x` was already defined by dotted keys"},
      {"a = {}\n[a.b]\n", 2, 2, "inline table `a` cannot be extended"},
      {"a = [1]\n[[a]]\n", 2, 3, "array `a` cannot be extended"},
      {"[[a]]\n[a]\n", 2, 2, "`a` is already an array of tables"},
      {"s = \"open\n", 1, 5, "unterminated string"},
      {"s = '\xC3\xA9\x01'\n", 1, 7, "control character in string"},
      {"\n\n  k = 0123\n", 3, 7, "leading zeros are not allowed"},
      {"k = 1\r", 1, 6, "carriage return without line feed"},
      {"ok = 1\nbad = \xFF\n", 2, 7, "invalid UTF-8"},
      {"x = 1 y\n", 1, 7, "unexpected text after the value"},
      {"x = [1 2]\n", 1, 8, "expected `,` or `]` in an array"},
      {"x = {a = 1,}\n", 1, 12, "expected a key"},
      {"x = \"\\q\"\n", 1, 6, "invalid escape sequence"},
      {"d = 2023-02-29\n", 1, 5, "invalid date-time"},
      {"# c\x7F\n", 1, 4, "control character in comment"},
  };
  for (const auto& c : cases) {
    const auto document = parse(c.text);
    // ASSERT, because error() may only be called on a result that failed.
    ASSERT_FALSE(document) << c.text;
    EXPECT_EQ(document.error().reason(), c.reason) << c.text;
    EXPECT_EQ(document.error().line(), c.line) << c.text;
    EXPECT_EQ(document.error().column(), c.column) << c.text;
  }
}

TEST(Parser, DeepNestingIsRefusedNotFollowed) {
  // None of these brackets is closed, yet the reason is the nesting: parsing must stop at the
  // limit and not recurse to the end of the text.
  const auto arrays = parse("a = " + std::string(100000, '['));
  ASSERT_FALSE(arrays);
  EXPECT_EQ(arrays.error().reason(), "arrays and inline tables nest too deeply");
  const auto tables = parse("a = " + std::string(100000, '{'));
  EXPECT_FALSE(tables);
}

// `count` copies of `part` joined by `glue`.
std::string repeated(std::string_view part, std::size_t count, std::string_view glue = ".") {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += glue;
    out += part;
  }
  return out;
}

// The nesting of the second line follows every table the first one opens.
std::string arrays_of_tables(std::size_t count) {
  std::string out;
  // Line i passes through i - 1 arrays and opens one more, each worth two levels, so its entries
  // sit at 2 * i. A count of 2 gives `[[a]]` and `[[a.a]]`.
  for (std::size_t i = 1; i <= count; ++i) out += "[[" + repeated("a", i) + "]]\n";
  return out;
}

// Failures are reported by name, since some of the texts are hundreds of thousands of bytes long.
struct DepthCase {
  std::string name;
  std::string text;
  std::string reason;  // empty: the text parses
};

// Keys count toward the nesting as arrays and inline tables do, wherever they stand, so that
// no text builds a tree deeper than kMaxNesting.
TEST(Parser, KeysNestNoDeeperThanArraysAndInlineTables) {
  // The rows come in pairs, the deepest text that fits and one level more. A header of 64 parts
  // puts its entries at 64, and a key of 65 parts puts its value 64 deeper, at 128. Each `{ a.a =`
  // adds two levels, so 64 of them also bring the innermost value to 128, where a number is
  // accepted and another table is not. The rows with a plain 64, 65 or 66 thus rest on kMaxNesting
  // being 128 and must change with it.
  const DepthCase cases[] = {
      {"a long dotted key", repeated("a", 100000) + " = 1\n", "keys nest too deeply"},
      {"a long table header", "[" + repeated("a", 100000) + "]\n", "keys nest too deeply"},
      {"a long array header", "[[" + repeated("a", 100000) + "]]\n", "keys nest too deeply"},
      {"a long quoted key", repeated("'a'", 100000) + " = 1\n", "keys nest too deeply"},
      {"a long key in an inline table", "t = { " + repeated("a", 100000) + " = 1 }\n", "keys nest too deeply"},
      {"a dotted key at the limit", repeated("a", kMaxNesting + 1) + " = 1\n", ""},
      {"a dotted key one over", repeated("a", kMaxNesting + 2) + " = 1\n", "keys nest too deeply"},
      {"a header at the limit", "[" + repeated("a", kMaxNesting) + "]\nk = 1\n", ""},
      {"a header one over", "[" + repeated("a", kMaxNesting + 1) + "]\n", "keys nest too deeply"},
      {"a header and a key", "[" + repeated("a", 64) + "]\n" + repeated("b", 65) + " = 1\n", ""},
      {"a header and a key one over", "[" + repeated("a", 64) + "]\n" + repeated("b", 66) + " = 1\n",
       "keys nest too deeply"},
      {"a key and an array", repeated("a", kMaxNesting) + " = [1]\n", ""},
      {"a key and an array one over", repeated("a", kMaxNesting) + " = [[1]]\n",
       "arrays and inline tables nest too deeply"},
      {"inline tables with dotted keys", "t = " + repeated("{ a.a =", 64, " ") + " 1" + std::string(64, '}') + "\n",
       ""},
      {"inline tables with dotted keys one over",
       "t = " + repeated("{ a.a =", 64, " ") + " { a = 1 }" + std::string(64, '}') + "\n",
       "arrays and inline tables nest too deeply"},
      {"arrays of tables at the limit", arrays_of_tables(kMaxNesting / 2), ""},
      {"arrays of tables one over", arrays_of_tables(kMaxNesting / 2 + 1), "keys nest too deeply"},
      {"a key in an array of tables", arrays_of_tables(1) + repeated("b", kMaxNesting - 1) + " = 1\n", ""},
      {"a key in an array of tables one over", arrays_of_tables(1) + repeated("b", kMaxNesting) + " = 1\n",
       "keys nest too deeply"},
  };
  for (const auto& c : cases) {
    const auto document = parse(c.text);
    if (c.reason.empty()) {
      EXPECT_TRUE(document) << c.name << ": " << document.error().reason();
      continue;
    }
    ASSERT_FALSE(document) << c.name;
    EXPECT_EQ(document.error().reason(), c.reason) << c.name;
    // Each refused text goes wrong on its last line and ends in "\n", so its count of newlines is
    // the expected line. A new row has to keep to that.
    EXPECT_EQ(document.error().line(), std::ranges::count(c.text, '\n')) << c.name;
  }
}

// Every prefix of a settings file either parses or fails with an error inside the text, and
// reading whatever parses never misbehaves (the address sanitizer build runs this too).
TEST(Parser, EveryPrefixOfASettingsFileParsesOrFailsCleanly) {
  // Holds many kinds of syntax so that the cuts fall inside each of them: byte order mark,
  // comments, headers, quoted and multi-line strings, escapes, arrays, inline tables, dates,
  // numbers, "\r\n" and a two-byte character.
  const std::string sample =
      "\xEF\xBB\xBF# Project settings\n"
      "[settings]\n"
      "approval_mode = \"auto-edit\"   # trust\n"
      "reply_order = [\"alice\", 'bob']\n"
      "retry = { max_retries = 3, backoff = 2.5e0, timeout = 0x3C }\n"
      "\n"
      "[providers.openai]\n"
      "type = \"openai\"\n"
      "extra_headers = { \"X-Trace\" = \"on\" }\n"
      "\n"
      "[[agents]]\n"
      "name = \"alice\"\n"
      "system_prompt = \"\"\"\n  Be brief. \\\n  Really.\n\"\"\"\n"
      "notes = '''\nraw \\ text\n'''\n"
      "created = 2025-05-06T08:00:00.250Z\n"
      "tags = [\n  \"one\", # first\n  \"two\",\n]\n"
      "[agents.sampling]\n"
      "temperature = +0.7\n"
      "max_tokens = 1_024\n"
      "stop = [\"\\u00e9\", \"\\U0001F600\"]\n"
      "\n"
      "[[agents]]\r\n"
      "name = \"b\xC3\xA9\"\r\n"
      "limits.daily = 18446744073709551615\n"
      "when = 07:30:00\n";
  // The whole sample has to parse first; otherwise a mistake in it would pass below as one more
  // refused prefix.
  ASSERT_TRUE(parse(sample)) << parse(sample).error().message();
  std::size_t parsed_prefixes = 0;
  // Runs from the empty text to the whole sample, both included, one byte at a time, so some cuts
  // split a UTF-8 sequence or a "\r\n".
  for (std::size_t length = 0; length <= sample.size(); ++length) {
    const std::string prefix = sample.substr(0, length);
    auto document = parse(prefix);
    if (!document) {
      // Equality is allowed: text that breaks off in a header, such as `[settings`, is reported at
      // its very end.
      EXPECT_LE(document.error().offset(), prefix.size());
      EXPECT_FALSE(document.error().message().empty());
      continue;
    }
    ++parsed_prefixes;
    // A document that parsed must give back its text exactly, even when the last line was cut
    // short.
    EXPECT_EQ(document->print(), prefix);
    // Reading into plain values walks the tree, so a badly built one would show up here.
    const auto any = read<std::map<std::string, Value>>(*document);
    EXPECT_TRUE(any);
  }
  // Without this the checks on parsed documents could be skipped for every prefix and the test
  // would still pass.
  EXPECT_GT(parsed_prefixes, 0u);
}

}  // namespace
}  // namespace zarn::platform::toml
