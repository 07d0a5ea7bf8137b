/*
 * Checks the TOML writer by comparing its output with exact expected texts, with a plain
 * one-byte-at-a-time escaper, and with what the parser reads back. Most tests feed a table of
 * cases through one writer function. The string tests also shift the interesting bytes across
 * block boundaries or cut the text into pieces, since the writer handles both specially. The last
 * two tests build whole files with DocumentBuilder, where the order of calls decides which table a
 * line belongs to.
 */
#include "platform/toml/writer.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/toml/document.hpp"
#include "platform/toml/writer_test_support.hpp"

namespace zarn::platform::toml {
namespace {

// Both members are std::string so that a case can hold a NUL byte. `expected` also serves as the
// failure message, or as the padded result's starting point.
struct TextCase {
  std::string input;
  std::string expected;
};

TEST(Writer, BasicStringEscapes) {
  // The control character case gives its length, 4, because a bare literal would end at its
  // leading NUL.
  const TextCase cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\s", "\"q\\\"b\\\\s\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x00\x1b\x1f\x7f", 4), "\"\\u0000\\u001B\\u001F\\u007F\""},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) EXPECT_EQ(basic_string_text(c.input), c.expected) << c.expected;
}

TEST(Writer, StringFormIsTheFirstThatFits) {
  // The last case needs every fallback: a backslash, three of each quote and a line feed leave
  // only multi-line basic. Of its four double quotes the third is escaped and the count restarts,
  // so the fourth stands plain.
  const TextCase cases[] = {
      {"I'll read it.", "\"I'll read it.\""},
      {"a\tb", "\"a\\tb\""},
      {"say \"hi\"", "'say \"hi\"'"},
      {"say \"hi\"\tnow", "'say \"hi\"\tnow'"},
      {"it's \"x\"", "\"\"\"it's \"x\"\"\"\""},
      {"one\ntwo", "\"\"\"\none\ntwo\"\"\""},
      {"C:\\dir\nD:\\x", "'''\nC:\\dir\nD:\\x'''"},
      {"a\rb", "\"a\\rb\""},
      {"a\r\nb", "\"\"\"\na\\r\nb\"\"\""},
      {"\x1b[1m", "\"\\u001B[1m\""},
      {"back\\slash 'and' \"\"\"", "'''back\\slash 'and' \"\"\"'''"},
      {"a\\'''\"", "\"a\\\\'''\\\"\""},
      {"q\"\"\"\"\n\\''' ", "\"\"\"\nq\"\"\\\"\"\n\\\\''' \"\"\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(string_text(c.input), c.expected) << c.expected;
    // Behind plain bytes, so that the bytes of note fall at every place of a sixteen-byte block:
    // the form stays, with the plain bytes right after its opening delimiter.
    const bool multi = c.expected.starts_with("\"\"\"") || c.expected.starts_with("'''");
    // Where the body starts: after one quote, after three, or after three and the line feed.
    // Reading index 3 is fine because a multi-line form has at least six delimiter bytes.
    const std::size_t opening = multi ? (c.expected[3] == '\n' ? 4 : 3) : 1;
    // Padding moves a byte between the sixteen-byte loop and the tail loop. In "one\ntwo" the line
    // feed is at index 3: a pad of 12 puts it at 15, the last lane of the block, and a pad of 13
    // puts it at 16, in the tail.
    for (std::size_t pad = 1; pad < 40; ++pad) {
      std::string expected = c.expected;
      expected.insert(opening, pad, 'a');
      EXPECT_EQ(string_text(std::string(pad, 'a') + c.input), expected) << c.expected << " after " << pad;
    }
  }
}

TEST(Writer, EveryStringFormReadsBackAsTheSameText) {
  // Texts that begin with a line feed matter here: a parser drops the one right after a multi-line
  // opening, so the writer has to add its own.
  const std::string texts[] = {
      "",        "\"",         "'",          "\"\"\"",       "'''",          "\n",
      "\nlead",  "trail\n",    "a\"",        "a\"\"",        "x'''y\"\"\"z", "\\\n\\",
      "\r",      "\r\n\r\n",   "\t\x01\x7f", "\"\"\"\"\"\"", "''''''\n",     "mixed 'single' \"double\"",
  };
  for (const auto& text : texts) {
    for (const auto& written : {string_text(text), basic_string_text(text)}) {
      // Each text serves as value and as key, so none may be "v", which would define that key
      // twice.
      auto document = parse("v = " + written + "\n" + key_text(text) + " = 1\n");
      ASSERT_TRUE(document) << written << "\n" << document.error().message();
      EXPECT_EQ(document->root().table().entries()[0].value.string(), text) << written;
      EXPECT_EQ(document->root().table().entries()[1].key, text) << written;
    }
  }
}

// The escaper one byte after another, as the rules read: the fast one must give the same bytes.
std::string escaped_byte_by_byte(std::string_view text, bool multiline) {
  std::string out;
  int quotes = 0;
  for (const char ch : text) {
    // Unsigned, so that UTF-8 bytes such as 0xC3 don't compare as below 0x20 where char is signed.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"') {
      // The count only advances in the multi-line form, as `||` skips the increment otherwise. Six
      // quotes in a row come out with the third and the sixth escaped.
      out += (!multiline || ++quotes == 3) ? "\\\"" : "\"";
      if (quotes == 3) quotes = 0;
      continue;
    }
    quotes = 0;
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += multiline ? "\n" : "\\n";
    } else if (c == '\b' || c == '\t' || c == '\f' || c == '\r') {
      out += c == '\b' ? "\\b" : c == '\t' ? "\\t" : c == '\f' ? "\\f" : "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(c));
      out += buffer;
    } else {
      out += ch;
    }
  }
  return out;
}

TEST(Writer, EscapingGivesTheSameBytesAsOneByteAtATime) {
  // Each byte of note, alone and in runs, at every offset across several 16-byte blocks, in
  // texts with and without three quotes in a row elsewhere.
  const std::string notes[] = {"\"", "\"\"", "\"\"\"", "\"\"\"\"", "\\", "\n", "\t", "\r\n", std::string(1, '\0'),
                               "\x1b", "\x7f", "\xC3\xA9", "'"};
  // The second tail holds three quotes, which forces the escaper to count quotes even when the
  // note has none or few; the first lets it copy them plainly.
  for (const std::string& tail : {std::string(" plain tail"), std::string(" tail with \"\"\" in it")}) {
    for (const std::string& note : notes) {
      for (std::size_t at = 0; at < 40; ++at) {
        // The filler runs from 37 bytes down to 1 and never reaches 0, so the two notes can't join
        // into a longer run of quotes.
        const std::string text = std::string(at, 'a') + note + std::string(37 - at % 37, 'b') + note + tail;
        for (const bool multiline : {false, true}) {
          // The leading "x" shows that the escaper appends and leaves what already stands in
          // `out`.
          std::string out = "x";
          append_escaped_basic(out, text, multiline);
          ASSERT_EQ(out, "x" + escaped_byte_by_byte(text, multiline)) << "at " << at << ", multiline " << multiline;
        }
      }
    }
  }
}

TEST(Writer, AStringWrittenInPiecesIsTheStringWrittenWhole) {
  // Every form, with runs of quotes a piece could end inside, cut at every small piece size.
  const std::string texts[] = {
      "plain words",          "say \"hi\" there",      "it's \"x\"\nand \"\"y\"\" z",
      "C:\\dir\nD:\\x",       "a\\'''\"\"\"\"\"b",     "q\"\"\"\"\n\\''' \x01 end",
      "\"\"\"\"\"\"\"\"\"",   "tab\there\x7f",          "",
  };
  for (const std::string& text : texts) {
    for (std::size_t piece = 1; piece <= 9; ++piece) {
      // The key text waits in `out` until the first flush carries it off together with the first
      // piece.
      std::string out = "k = ";
      std::string written;
      std::size_t flushes = 0;
      append_string_text(out, text, piece, [&](std::string& standing) {
        written += standing;
        standing.clear();
        ++flushes;
      });
      // The closing delimiter is added after the last flush, so `out` still holds it. For the
      // empty text nothing is flushed and `out` holds everything.
      EXPECT_EQ(written + out, "k = " + string_text(text)) << text << " in pieces of " << piece;
      // A piece may grow to get past a run of quotes, by at most 8 bytes here: nine quotes cut at
      // size 1 make one piece of 9, and 9 / (1 + 8) asks for one flush.
      EXPECT_GE(flushes, text.size() / (piece + 8)) << text;
    }
  }
}

TEST(Writer, KeysAreBareWhenTheyCanBe) {
  EXPECT_EQ(key_text("total_tokens_used"), "total_tokens_used");
  EXPECT_EQ(key_text("vertex-anthropic"), "vertex-anthropic");
  EXPECT_EQ(key_text("127"), "127");
  // A bare dot would separate two keys, so this name has to be quoted.
  EXPECT_EQ(key_text("a.b"), "\"a.b\"");
  EXPECT_EQ(key_text(""), "\"\"");
  EXPECT_EQ(key_text("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
}

TEST(Writer, NumbersAndBooleans) {
  // The largest 64-bit unsigned value, which a detour through a signed type would turn negative.
  EXPECT_EQ(integer_text(std::uint64_t{18446744073709551615u}), "18446744073709551615");
  EXPECT_EQ(integer_text(std::int64_t{-42}), "-42");
  EXPECT_EQ(bool_text(true), "true");
  // `input` is read by strtod here. "100" gains ".0" because its shortest text has neither a point
  // nor an exponent, while "1e+300" stays as it is.
  const TextCase floats[] = {
      {"1", "1.0"}, {"100", "100.0"}, {"-0", "-0.0"}, {"0.1", "0.1"}, {"1e300", "1e+300"}, {"1.5e-7", "1.5e-07"},
  };
  for (const auto& c : floats) {
    const double value = std::strtod(c.input.c_str(), nullptr);
    EXPECT_EQ(float_text(value), c.expected);
    auto document = parse("f = " + float_text(value));
    ASSERT_TRUE(document) << c.expected;
    // -0.0 equals 0.0 in this comparison, so only the text check above covers the sign.
    EXPECT_EQ(document->root().table().find("f")->floating().value, value);
  }
  EXPECT_EQ(float_text(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(float_text(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(float_text(std::nan("")), "nan");
}

TEST(Writer, ArraysAndInlineTables) {
  EXPECT_EQ(array_text({}, ArrayLayout::one_per_line), "[]");
  EXPECT_EQ(array_text({"\"a\""}, ArrayLayout::one_per_line), "[\"a\"]");
  // Two items are the fewest that get lines of their own, each ending in a comma, the last
  // included.
  EXPECT_EQ(array_text({"\"a\"", "\"b\""}, ArrayLayout::one_per_line), "[\n    \"a\",\n    \"b\",\n]");
  EXPECT_EQ(array_text({"1", "2"}), "[1, 2]");
  EXPECT_EQ(inline_table_text({}), "{}");
  EXPECT_EQ(inline_table_text({{"X-Trace", "\"on\""}, {"a b", "1"}}), "{ X-Trace = \"on\", \"a b\" = 1 }");
}

TEST(Writer, ValueTextWritesParsedValuesBack) {
  auto document = parse("v = [1, 2.5, \"s\", true, {a = 'x', b = []}, 1979-05-27]");
  ASSERT_TRUE(document);
  // The literal 'x' comes back in double quotes: the form follows from the content, not from how
  // the source spelled it.
  EXPECT_EQ(value_text(*document->root().table().find("v")),
            "[1, 2.5, \"s\", true, { a = \"x\", b = [] }, 1979-05-27]");
}

TEST(DocumentBuilder, ProducesTheSessionFileLayout) {
  DocumentBuilder out;
  out.table({"session"})
      .entry("id", string_text("5c0e9a1b"))
      .entry("cwd", string_text("/home/dev/shop"))
      .entry("agents", array_text({string_text("alice"), string_text("bob")}, ArrayLayout::one_per_line))
      .entry("total_tokens_used", integer_text(1540))
      .entry("created_at", basic_string_text("2025-05-06T08:00:00.123456Z"))
      .entry("updated_at", basic_string_text("2025-05-06T08:01:10.500Z"));
  out.array_table({"messages"})
      .entry("role", string_text("user"))
      .entry("content", string_text("What is in notes.txt?\nKeep it short."))
      .entry("created_at", basic_string_text("2025-05-06T08:00:05Z"));
  out.array_table({"messages"})
      .entry("role", string_text("assistant"))
      .entry("agent_name", string_text("alice"))
      .entry("content", string_text("I'll read it."))
      .entry("created_at", basic_string_text("2025-05-06T08:00:09.250Z"));
  // In TOML this header belongs to the latest [[messages]] element, so it has to follow the
  // assistant's message and precede any further one.
  out.table({"messages", "usage"})
      .entry("prompt_tokens", integer_text(1500))
      .entry("completion_tokens", integer_text(40))
      .entry("total_tokens", integer_text(1540));
  out.array_table({"messages", "tool_calls"})
      .entry("id", string_text("call_01"))
      .entry("name", string_text("read_file"))
      .entry("arguments", string_text(R"({"file_path":"notes.txt"})"));
  // finish() can only be called on an rvalue and moves the text out, so `out` isn't used after
  // this.
  const std::string text = std::move(out).finish();
  EXPECT_EQ(text, R"([session]
id = "5c0e9a1b"
cwd = "/home/dev/shop"
agents = [
    "alice",
    "bob",
]
total_tokens_used = 1540
created_at = "2025-05-06T08:00:00.123456Z"
updated_at = "2025-05-06T08:01:10.500Z"

[[messages]]
role = "user"
content = """
What is in notes.txt?
Keep it short."""
created_at = "2025-05-06T08:00:05Z"

[[messages]]
role = "assistant"
agent_name = "alice"
content = "I'll read it."
created_at = "2025-05-06T08:00:09.250Z"

[messages.usage]
prompt_tokens = 1500
completion_tokens = 40
total_tokens = 1540

[[messages.tool_calls]]
id = "call_01"
name = "read_file"
arguments = '{"file_path":"notes.txt"}'
)");
  auto document = parse(text);
  ASSERT_TRUE(document) << document.error().message();
  // Index 1 is the assistant's message; finding the tool call there shows that the nested header
  // attached to the right element.
  const Value& second = document->root().table().find("messages")->array()[1];
  EXPECT_EQ(second.table().find("tool_calls")->array()[0].table().find("arguments")->string(),
            R"({"file_path":"notes.txt"})");
}

TEST(DocumentBuilder, RootLinesComeFirstAndTablesGetABlankLineBefore) {
  DocumentBuilder out;
  // Root entries have to come before the first header, since any later line would belong to that
  // header's table.
  out.entry("messages", array_text({}));
  out.table({"session"}).entry("id", string_text("x"));
  // A table without entries still gets its header, and each path part is quoted on its own, so the
  // joining dot stays outside the quotes.
  out.table({"providers", "my provider"});
  EXPECT_EQ(out.text(), "messages = []\n\n[session]\nid = \"x\"\n\n[providers.\"my provider\"]\n");
}

}  // namespace
}  // namespace zarn::platform::toml
