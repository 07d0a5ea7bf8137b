#include "platform/text/utf8.hpp"

#include <gtest/gtest.h>

namespace zarn::platform::text {
namespace {

const std::string R(kReplacementCharacter);

struct LossyCase {
  std::string input;
  std::string expected;
};

TEST(Utf8, DecodeLossyReplacesEachMaximalInvalidSubpart) {
  const LossyCase cases[] = {
      {"plain ascii", "plain ascii"},
      {"h\xC3\xA9llo", "h\xC3\xA9llo"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + R + "b"},
      // A truncated three-byte sequence is one maximal subpart.
      {"a\xE2\x82" "b", "a" + R + "b"},
      // Overlong and surrogate encodings: every byte is its own subpart.
      {"\xC0\xAF", R + R},
      {"\xED\xA0\x80", R + R + R},
      // Above U+10FFFF.
      {"\xF4\x90\x80\x80", R + R + R + R},
      // Lone continuation bytes.
      {"\x80\x80", R + R},
      // Truncated at the very end.
      {"ok\xF0\x9F\x98", "ok" + R},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_lossy(c.input), c.expected) << "input bytes: " << c.input.size();
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected);
  }
}

TEST(Utf8, IncompleteSuffixHoldsBackOnlyAValidStart) {
  EXPECT_EQ(incomplete_utf8_suffix(""), 0u);
  EXPECT_EQ(incomplete_utf8_suffix("abc"), 0u);
  EXPECT_EQ(incomplete_utf8_suffix("a\xC3"), 1u);
  EXPECT_EQ(incomplete_utf8_suffix("a\xE2\x82"), 2u);
  EXPECT_EQ(incomplete_utf8_suffix("a\xF0\x9F\x98"), 3u);
  EXPECT_EQ(incomplete_utf8_suffix("a\xF0\x9F\x98\x80"), 0u);
  EXPECT_EQ(incomplete_utf8_suffix("a\xFF"), 0u);
  EXPECT_EQ(incomplete_utf8_suffix("a\xE0\x80"), 0u);  // can never become valid
}

struct DecodeCase {
  std::string input;
  char32_t value;
  std::size_t length;
  bool valid;
};

TEST(Utf8, DecodeCodePointReadsOneSequenceOrOneInvalidSubpart) {
  const DecodeCase cases[] = {
      {"A", U'A', 1, true},
      {"\xC3\xA9", 0xE9, 2, true},
      {"\xE2\x82\xAC", 0x20AC, 3, true},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, true},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"\xFF", 0xFFFD, 1, false},
      {"\xE2\x82" "A", 0xFFFD, 2, false},
      {"\xED\xA0\x80", 0xFFFD, 1, false},
      {"\xF4\x90\x80\x80", 0xFFFD, 1, false},
      {"\xC0\xAF", 0xFFFD, 1, false},
  };
  for (const auto& c : cases) {
    const DecodedCodePoint d = decode_code_point(c.input, 0);
    EXPECT_EQ(d.value, c.value) << c.input;
    EXPECT_EQ(d.length, c.length) << c.input;
    EXPECT_EQ(d.valid, c.valid) << c.input;
  }
}

TEST(Utf8, SteppingByDecodedCodePointsReproducesLossyDecoding) {
  const std::string inputs[] = {"h\xC3\xA9llo \xF0\x9F\x98\x80", "a\xE2\x82" "b\xFF\x80", "\xED\xA0\x80\xF0\x9F\x98",
                                "\xF4\x90\x80\x80z", ""};
  for (const auto& input : inputs) {
    std::string rebuilt;
    for (std::size_t i = 0; i < input.size();) {
      const DecodedCodePoint d = decode_code_point(input, i);
      append_utf8(rebuilt, d.value);
      i += d.length;
    }
    EXPECT_EQ(rebuilt, decode_lossy(input));
  }
}

TEST(Utf8, AppendEncodesEveryLengthAndRejectsNonScalars) {
  for (const char32_t c : {U'\0', char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800}, char32_t{0xD7FF},
                           char32_t{0xE000}, char32_t{0xFFFF}, char32_t{0x10000}, char32_t{0x10FFFF}}) {
    std::string encoded;
    append_utf8(encoded, c);
    ASSERT_TRUE(is_valid_utf8(encoded)) << static_cast<unsigned>(c);
    const DecodedCodePoint d = decode_code_point(encoded, 0);
    EXPECT_EQ(d.value, c);
    EXPECT_EQ(d.length, encoded.size());
  }
  for (const char32_t c : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
    std::string encoded;
    append_utf8(encoded, c);
    EXPECT_EQ(encoded, kReplacementCharacter);
  }
}

}  // namespace
}  // namespace zarn::platform::text

namespace zarn::platform::text {
namespace {

// Decodes one sequence by the definition (no overlong forms, no surrogates, nothing above
// U+10FFFF), as a yardstick for the validator's shortcuts.
bool valid_by_definition(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || i + length > bytes.size()) return false;
    std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

TEST(Utf8Validation, EveryTwoAndThreeByteSequenceAgreesWithTheDefinition) {
  std::string text(3, '\0');
  for (unsigned a = 0x80; a < 0x100; ++a) {
    for (unsigned b = 0; b < 0x100; ++b) {
      const std::string two{static_cast<char>(a), static_cast<char>(b)};
      ASSERT_EQ(is_valid_utf8(two), valid_by_definition(two)) << std::hex << a << " " << b;
      if (a < 0xE0 || a > 0xEF) continue;
      for (unsigned c = 0; c < 0x100; ++c) {
        text[0] = static_cast<char>(a);
        text[1] = static_cast<char>(b);
        text[2] = static_cast<char>(c);
        ASSERT_EQ(is_valid_utf8(text), valid_by_definition(text)) << std::hex << a << " " << b << " " << c;
      }
    }
  }
}

// The longest prefix that is well-formed, by the definition.
std::size_t valid_prefix_by_definition(std::string_view bytes) {
  for (std::size_t k = bytes.size();; --k) {
    if (valid_by_definition(bytes.substr(0, k))) return k;
  }
}

TEST(Utf8Validation, LongTextsAgreeWithTheDefinitionWhereverTheSequenceFalls) {
  // Long enough for the sixteen-byte path; each sequence, well-formed or not, at every offset of a
  // few blocks, with characters of every length around it, and once at the very end.
  const std::string filler = "ab\xC3\xA9" "cd\xE4\xB8\xAD" "e\xF0\x9F\x98\x80" "fghijklmnopqrstuvwxyz0123456789";
  const std::string sequences[] = {
      "\xC3\xA9",         "\xE4\xB8\xAD",     "\xF0\x9F\x98\x80", "\xEF\xBF\xBF",     "\xF4\x8F\xBF\xBF",
      "\xED\x9F\xBF",     "\x80",             "\xBF\xBF",         "\xC3" "A",         "\xC0\xAF",
      "\xC1\xBF",         "\xE0\x80\xAF",     "\xE0\x9F\xBF",     "\xED\xA0\x80",     "\xF0\x8F\xBF\xBF",
      "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xF8\x88\x80\x80", "\xFF",             "\xE4\xB8",
      "\xF0\x9F\x98",     "\xC3\xA9\xA9",     "\xE4" "A" "\xAD",  "\xF0\x9F" "A" "\x80", "\xED\xBF\xBF",
      "\xF4\xBF\xBF\xBF", "\xF7\xBF\xBF\xBF", "\xE0\x90\x80",     "\xF0\x80\x80\x80"};
  for (const std::string& sequence : sequences) {
    for (std::size_t at = 0; at < 70; ++at) {
      std::string head;
      while (head.size() < at) head += filler;
      head.resize(at);  // may cut a character of the filler: that is a case too
      for (const bool at_end : {false, true}) {
        std::string text = head + sequence;
        if (!at_end) text += filler + filler;
        while (text.size() < 64) text.insert(0, "z");
        ASSERT_EQ(valid_utf8_prefix(text), valid_prefix_by_definition(text))
            << "at " << at << (at_end ? ", at the end" : "") << ", sequence of " << sequence.size();
      }
    }
  }
}

TEST(Utf8Validation, EveryLeadAndSecondByteGivesTheSameAnswerInALongText) {
  // The same bytes after an ASCII run long enough for the sixteen-byte path, and alone (short,
  // so taken a byte at a time): the run moves them across every place in a block. Each pair is
  // followed by no, one and two continuation bytes, so that every length can be complete.
  for (unsigned a = 0x80; a < 0x100; ++a) {
    for (unsigned b = 0; b < 0x100; ++b) {
      for (std::size_t more = 0; more < 3; ++more) {
        const std::string tail =
            std::string{static_cast<char>(a), static_cast<char>(b)} + std::string(more, '\x80') + std::string(40, 'z');
        const std::size_t alone = valid_utf8_prefix(tail);
        for (std::size_t run = 61; run < 78; ++run) {
          ASSERT_EQ(valid_utf8_prefix(std::string(run, 'x') + tail), run + alone)
              << std::hex << a << " " << b << std::dec << " and " << more << " after " << run;
        }
      }
    }
  }
}

}  // namespace
}  // namespace zarn::platform::text
