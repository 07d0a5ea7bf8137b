/*
 * Tests wrapping in three ways: a table of exact rows, properties checked over many widths, and
 * restarts from the middle of a text. The table fixes the offsets for small inputs, including
 * spaces, wide characters and joined emoji. The property test needs no expected rows, as it checks
 * each row against the text and its neighbour. The restart test uses the full result of wrap_text
 * as the reference for wrap_rows_from.
 */
#include "platform/text/wrap.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/text/display_width.hpp"
#include "platform/text/graphemes.hpp"
#include "platform/text/graphemes_test_support.hpp"

namespace zarn::platform::text {
namespace {

using Rows = std::vector<WrappedRow>;

}  // namespace

// GoogleTest finds this through argument-dependent lookup, so it must sit in the namespace of
// WrappedRow itself. Inside the unnamed namespace it would not be found, and a failure would not
// print the offsets in this form.
void PrintTo(const WrappedRow& row, std::ostream* os) {
  *os << "{" << row.start << ", " << row.text_end << ", " << row.end << "}";
}

namespace {

// Three four-byte emoji joined by two three-byte U+200D characters: 12 + 6 = 18 bytes that have to
// stay in one cluster.
const std::string kFamily = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // 18 bytes

// Each expected row reads {start, text_end, end} in bytes, not columns, so a character of three
// bytes and two columns moves the offsets by 3.
struct WrapCase {
  std::string name;
  std::string text;
  std::size_t width;
  Rows rows;
};

// When "  foo" is wrapped at width 3, the empty word before the spaces opens a row, then 0 + 2 + 3
// exceeds 3. That gives {0, 0, 2} before the word's own row {2, 5, 5}.
TEST(Wrap, Rows) {
  const WrapCase cases[] = {
      {"empty text is one empty row", "", 10, {{0, 0, 0}}},
      {"fits", "hello world", 20, {{0, 11, 11}}},
      {"space stays on the row it follows", "hello world", 6, {{0, 5, 6}, {6, 11, 11}}},
      {"first fit", "a b c", 3, {{0, 3, 4}, {4, 5, 5}}},
      {"exact fit", "ab cd", 5, {{0, 5, 5}}},
      {"trailing spaces never count", "abc   ", 3, {{0, 3, 6}}},
      {"run of spaces goes with its word", "a    b", 3, {{0, 1, 5}, {5, 6, 6}}},
      {"leading spaces kept", "  foo", 10, {{0, 5, 5}}},
      {"leading spaces alone when the word does not fit", "  foo", 3, {{0, 0, 2}, {2, 5, 5}}},
      {"hard breaks", "ab\n\ncd", 10, {{0, 2, 2}, {3, 3, 3}, {4, 6, 6}}},
      {"text ending in a line break", "ab\n", 10, {{0, 2, 2}, {3, 3, 3}}},
      {"long word broken", "abcdefghij", 4, {{0, 4, 4}, {4, 8, 8}, {8, 10, 10}}},
      {"long word starts a new row", "ab abcdefghij x", 4,
       {{0, 2, 3}, {3, 7, 7}, {7, 11, 11}, {11, 15, 15}}},
      {"wide characters", "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97", 4, {{0, 6, 6}, {6, 9, 9}}},
      {"wide character never split", "\xE4\xB8\xAD\xE6\x96\x87", 3, {{0, 3, 3}, {3, 6, 6}}},
      {"wide character wider than the width", "\xE4\xB8\xAD\xE6\x96\x87", 1, {{0, 3, 3}, {3, 6, 6}}},
      {"mixed wide and narrow", "ab \xE4\xB8\xAD\xE6\x96\x87", 5, {{0, 2, 3}, {3, 9, 9}}},
      {"emoji clusters kept whole", kFamily + kFamily, 2, {{0, 18, 18}, {18, 36, 36}}},
      {"combining marks kept with their base", "e\xCC\x81" "e\xCC\x81", 1, {{0, 3, 3}, {3, 6, 6}}},
      {"width zero is one", "ab", 0, {{0, 1, 1}, {1, 2, 2}}},
  };
  for (const auto& c : cases) EXPECT_EQ(wrap_text(c.text, c.width), c.rows) << c.name;
}

// Over mixed texts and widths: rows run in order over the whole text, skipping only the "\n"
// between lines; they start and end on cluster boundaries; their text fits unless it is one
// cluster wider than the width; and no row could have taken the next row's first piece.
TEST(Wrap, RowsCoverTheTextAndFit) {
  const std::string texts[] = {
      "The quick brown fox jumps over the lazy dog",
      "supercalifragilisticexpialidocious is long, isn't it",
      "\xE4\xB8\xAD\xE6\x96\x87 text \xE6\xB7\xB7\xE5\x90\x88 " + kFamily + " and e\xCC\x81 marks\n\nnext  line   ",
      "  indented\n\tand tabbed\n",
  };
  for (const std::string& text : texts) {
    // Width 1 forces breaks at nearly every cluster and makes wide characters overflow, while the
    // larger widths let several words share a row.
    for (std::size_t width = 1; width <= 24; ++width) {
      const Rows rows = wrap_text(text, width);
      ASSERT_FALSE(rows.empty());
      EXPECT_EQ(rows.front().start, 0u);
      // This holds for a text that ends in "\n" too, because the empty row after it starts and
      // ends at text.size().
      EXPECT_EQ(rows.back().end, text.size());
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const WrappedRow& r = rows[i];
        // These two stop the test on failure, since the subtractions below are unsigned and would
        // wrap around if the offsets were out of order.
        ASSERT_LE(r.start, r.text_end);
        ASSERT_LE(r.text_end, r.end);
        // Finding nothing but spaces, or nothing at all, between text_end and end gives npos.
        EXPECT_EQ(text.substr(r.text_end, r.end - r.text_end).find_first_not_of(' '), std::string::npos);
        // The boundary is judged in the whole text, so a cut inside a joined emoji or before a
        // combining mark is caught.
        EXPECT_TRUE(is_cluster_boundary(text, r.start));
        EXPECT_TRUE(is_cluster_boundary(text, r.text_end));
        const std::string_view shown = std::string_view(text).substr(r.start, r.text_end - r.start);
        // The trailing spaces are already cut off here, so a row may be over the width only
        // through its text.
        if (display_width(shown) > width) {
          EXPECT_EQ(cluster_count(shown), 1u) << shown;
        }
        if (i + 1 < rows.size()) {
          const std::size_t gap_end = rows[i + 1].start;
          ASSERT_GE(gap_end, r.end);
          const std::string_view gap = std::string_view(text).substr(r.end, gap_end - r.end);
          EXPECT_TRUE(gap.empty() || gap == "\n") << "width " << width << " row " << i;
        }
      }
    }
  }
}

// Wrapping from any row start gives the rows from there on, and the sink can stop it.
TEST(Wrap, FromARowStartGivesTheRestOfTheRows) {
  const std::string text = "  lead \xE4\xB8\xAD\xE6\x96\x87 supercalifragilistic " + kFamily + " e\xCC\x81 x\n\nend  ";
  for (std::size_t width = 1; width <= 12; ++width) {
    const Rows all = wrap_text(text, width);
    for (std::size_t i = 0; i < all.size(); ++i) {
      Rows rest;
      wrap_rows_from(text, width, all[i].start, [&rest](const WrappedRow& row) {
        rest.push_back(row);
        return true;
      });
      // Row i of the full result must be the first row after the restart, with offsets still
      // counted from the start of the whole text.
      EXPECT_EQ(rest, Rows(all.begin() + static_cast<std::ptrdiff_t>(i), all.end())) << "width " << width;
    }
  }
  Rows first;
  wrap_rows_from(text, 4, 0, [&first](const WrappedRow& row) {
    first.push_back(row);
    // At width 4 the first row holds just the two leading spaces. Refusing it stops the wrapper in
    // the middle of a line, and a second call would add a row and fail the comparison.
    return false;
  });
  EXPECT_EQ(first, Rows{wrap_text(text, 4).front()});
}

}  // namespace
}  // namespace zarn::platform::text
