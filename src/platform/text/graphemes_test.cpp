/*
 * Checks cluster splitting against written-out clusters, and then cursor steps against that
 * splitting. The tables fix what a cluster is under the extended and legacy rules; the exhaustive
 * test takes the forward walk as its reference and compares both step functions with it at every
 * byte offset. A wrong walk is therefore caught by the tables, and a wrong look-back by the
 * comparison. The named sequences are shared by the tests and joined to put different break rules
 * next to each other.
 */
#include "platform/text/graphemes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text/graphemes_test_support.hpp"

namespace zarn::platform::text {
namespace {

using Clusters = std::vector<std::string>;

// Three four-byte emoji and two three-byte joiners make 18 bytes. The offsets in
// StepsFromAnyOffset rely on this length.
const std::string kFamily = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // 👨‍👩‍👧
const std::string kThumbsUpMedium = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";                                   // 👍🏽
const std::string kGermany = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";                                          // 🇩🇪
const std::string kFrance = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";                                           // 🇫🇷
// The first half of kFrance. Placed before another flag it pairs with that flag's first indicator
// and shifts all later pairs in the run.
const std::string kLoneF = "\xF0\x9F\x87\xAB";
const std::string kCombiningAcute = "\xCC\x81";
const std::string kHangulJamo = "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8";  // ᄀ ᅡ ᆨ, one syllable
const std::string kHangulSyllables = "\xED\x95\x9C\xEA\xB5\xAD";         // 한국
const std::string kHangulLvPlusT = "\xEA\xB0\x80\xE1\x86\xA8";           // 가 + ᆨ
const std::string kDevanagariKaAa = "\xE0\xA4\x95\xE0\xA4\xBE";          // क + spacing mark ा
const std::string kArabicNumberSign = "\xD8\x80";                        // a prepended character

// Copies each cluster into a string so that results compare by content. Boundaries are checked
// indirectly: a misplaced one changes two neighbouring strings.
Clusters split(std::string_view text, Segmentation mode = Segmentation::extended) {
  Clusters out;
  // emplace_back is needed because the conversion from string_view to string is explicit, so
  // push_back would not compile.
  for (const Cluster& c : grapheme_clusters(text, mode)) out.emplace_back(c.bytes);
  return out;
}

struct SplitCase {
  std::string name;
  std::string text;
  Clusters extended;
};

TEST(Graphemes, ClusterBoundaries) {
  // Some rows look alike but test different rules. "\r\n" stays whole while "\n\r" splits, and an
  // accent joins "e" but stands alone after a tab or an invalid byte, even though U+FFFD could
  // otherwise carry it.
  const SplitCase cases[] = {
      {"empty", "", {}},
      {"ascii", "ab", {"a", "b"}},
      {"combining marks stay with their base", "e" + kCombiningAcute + "a\xCC\x88\xCC\x81x",
       {"e" + kCombiningAcute, "a\xCC\x88\xCC\x81", "x"}},
      {"zwj family", "a" + kFamily + "!", {"a", kFamily, "!"}},
      {"skin tone", kThumbsUpMedium + kThumbsUpMedium, {kThumbsUpMedium, kThumbsUpMedium}},
      {"flags pair up", kGermany + kFrance, {kGermany, kFrance}},
      {"odd regional indicator", kGermany + kLoneF, {kGermany, kLoneF}},
      {"conjoining jamo", kHangulJamo + "x", {kHangulJamo, "x"}},
      {"precomposed syllables", kHangulSyllables, {"\xED\x95\x9C", "\xEA\xB5\xAD"}},
      {"LV then T", kHangulLvPlusT, {kHangulLvPlusT}},
      {"crlf is one cluster", "a\r\nb\n\r", {"a", "\r\n", "b", "\n", "\r"}},
      {"control breaks a combining sequence", "a\t" + kCombiningAcute, {"a", "\t" , kCombiningAcute}},
      {"spacing mark", kDevanagariKaAa, {kDevanagariKaAa}},
      {"prepend", kArabicNumberSign + "1", {kArabicNumberSign + "1"}},
      {"invalid bytes stand alone", "\xFF" + kCombiningAcute + "\xE2\x82", {"\xFF", kCombiningAcute, "\xE2\x82"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.text), c.extended) << c.name;
}

TEST(Graphemes, LegacyClustersSplitSpacingMarksAndPrepends) {
  EXPECT_EQ(split(kDevanagariKaAa, Segmentation::legacy), (Clusters{"\xE0\xA4\x95", "\xE0\xA4\xBE"}));
  EXPECT_EQ(split(kArabicNumberSign + "1", Segmentation::legacy), (Clusters{kArabicNumberSign, "1"}));
  // Everything else is shared with the extended rules.
  EXPECT_EQ(split(kArabicNumberSign + kCombiningAcute, Segmentation::legacy),
            (Clusters{kArabicNumberSign + kCombiningAcute}));
  // The legacy rules drop only the spacing mark and prepend rules, so joiners, flag pairs and CR
  // LF must still hold together.
  EXPECT_EQ(split("a" + kFamily + kGermany + kLoneF + "\r\n", Segmentation::legacy),
            (Clusters{"a", kFamily, kGermany, kLoneF, "\r\n"}));
}

TEST(Graphemes, StepsFromAnyOffset) {
  const std::string text = "a" + kFamily + "b";  // clusters [0,1) [1,19) [19,20)
  ASSERT_EQ(text.size(), 20u);
  EXPECT_EQ(next_cluster_boundary(text, 0), 1u);
  EXPECT_EQ(next_cluster_boundary(text, 1), 19u);
  // Offset 5 is where the first joiner starts (1 + 4), so it is a character boundary inside a
  // cluster. The step must still go to the cluster's end at 19.
  EXPECT_EQ(next_cluster_boundary(text, 5), 19u);
  EXPECT_EQ(next_cluster_boundary(text, 19), 20u);
  EXPECT_EQ(next_cluster_boundary(text, 20), 20u);
  EXPECT_EQ(next_cluster_boundary(text, 99), 20u);
  EXPECT_EQ(previous_cluster_boundary(text, 20), 19u);
  // Offset 19 is itself a boundary, and the step back is strict, so it lands on 1 and not on 19.
  EXPECT_EQ(previous_cluster_boundary(text, 19), 1u);
  EXPECT_EQ(previous_cluster_boundary(text, 10), 1u);
  EXPECT_EQ(previous_cluster_boundary(text, 1), 0u);
  EXPECT_EQ(previous_cluster_boundary(text, 0), 0u);
  // An offset past the end is first clamped to 20, and the last boundary strictly before that is
  // 19.
  EXPECT_EQ(previous_cluster_boundary(text, 99), 19u);
  EXPECT_FALSE(is_cluster_boundary(text, 5));
  EXPECT_TRUE(is_cluster_boundary(text, 19));
}

// The steps look back only to a point where a boundary is certain; they must agree with a walk
// from the start at every offset, including runs of regional indicators whose pairing depends on
// everything before them.
TEST(Graphemes, StepsAgreeWithAFullWalkEverywhere) {
  // The texts vary how far the look-back must go. The second has no ASCII at all, so it runs back
  // to offset 0. In the first, the lone indicator after "x" pairs with the first half of the
  // German flag and leaves the second half alone.
  const std::string texts[] = {
      "ab" + kGermany + kFrance + kLoneF + "x" + kLoneF + kGermany,
      kGermany + kFrance + kLoneF,
      "\r\n\r\r\n" + kFamily + kCombiningAcute + "\t" + kCombiningAcute,
      kArabicNumberSign + "a" + kDevanagariKaAa + "b" + kHangulJamo + kHangulLvPlusT,
      "\xE4\xB8\xAD\xE6\x96\x87" + kThumbsUpMedium + "\xFF\x80" + "e" + kCombiningAcute,
  };
  for (const Segmentation mode : {Segmentation::extended, Segmentation::legacy}) {
    for (const std::string& text : texts) {
      // The walk yields only cluster ends, so the start of the text is put in by hand. The list is
      // in ascending order.
      std::vector<std::size_t> boundaries{0};
      for (const Cluster& c : grapheme_clusters(text, mode)) boundaries.push_back(c.offset + c.bytes.size());
      // The range includes text.size(), where next must stay at the end and previous must find the
      // start of the last cluster.
      for (std::size_t offset = 0; offset <= text.size(); ++offset) {
        std::size_t next = text.size();
        std::size_t previous = 0;
        // Since the list ascends, the last value below offset is the nearest one. For "ab" at
        // offset 1 the boundaries 0, 1, 2 give previous 0 and next 2; the initial values serve
        // when no boundary lies on that side.
        for (const std::size_t b : boundaries) {
          if (b > offset && b < next) next = b;
          if (b < offset) previous = b;
        }
        EXPECT_EQ(next_cluster_boundary(text, offset, mode), next) << "offset " << offset;
        EXPECT_EQ(previous_cluster_boundary(text, offset, mode), previous) << "offset " << offset;
      }
      // One less than the list size, because the leading 0 ends no cluster.
      EXPECT_EQ(cluster_count(text, mode), boundaries.size() - 1);
    }
  }
}

TEST(Graphemes, CountsClusters) {
  EXPECT_EQ(cluster_count(""), 0u);
  // The accented "e", the flag, the family and CR LF count as one each, although together they
  // hold eleven code points.
  EXPECT_EQ(cluster_count("e" + kCombiningAcute + kGermany + kFamily + "\r\n"), 4u);
  EXPECT_EQ(cluster_count(kDevanagariKaAa, Segmentation::legacy), 2u);
}

}  // namespace
}  // namespace zarn::platform::text
