/*
 * Checks that blocks whose text is held as stretches of one shared answer read back the same as
 * blocks that carry their text themselves. streamed_answer builds the first form and kWhole the
 * second, and the tests compare them through items(), the written JSON and equality. Stretches
 * beyond the text and edits to a copy are covered too.
 */
#include "llm/raw_blocks.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/json/json.hpp"

namespace zarn::llm {
namespace {

using nlohmann::json;

std::string written(const RawBlocks& blocks, std::size_t piece) {
  std::string out;
  blocks.write_json(piece, [&out](std::string_view part) { out += part; });
  return out;
}

// An answer of three blocks, the first and last of them text held in the answer's text.
const std::string kAnswer = "Looking.\"quoted\" \\ \xC3\xA9\nDone.";
// The stretches meet at byte 21: "Looking." and the quoted word take 8 bytes each, two spaces and
// the backslash 3, and é 2. The newline therefore opens the last block, which takes the remaining
// 6 of the 27 bytes.
RawBlocks streamed_answer() {
  return RawBlocks({json{{"type", "text"}}, json{{"type", "tool_use"}, {"id", "t1"}},
                    json{{"type", "text"}, {"citations", json::array({json{{"url", "u"}}})}}},
                   {{.block = 0, .offset = 0, .size = 21}, {.block = 2, .offset = 21, .size = 6}},
                   platform::text::SharedText(kAnswer));
}

const RawBlocks::Blocks kWhole = {json{{"type", "text"}, {"text", kAnswer.substr(0, 21)}},
                                  json{{"type", "tool_use"}, {"id", "t1"}},
                                  json{{"type", "text"}, {"text", "\nDone."}, {"citations", json::array({json{{"url", "u"}}})}}};

TEST(RawBlocks, TextsHeldInTheAnswerAreInPlaceWhereverTheBlocksAreRead) {
  const RawBlocks blocks = streamed_answer();
  EXPECT_EQ(blocks.items(), kWhole);
  const std::string dump = platform::json::dump_json(json(kWhole));
  // The joined parts must equal the dump whatever the piece size, up to one far larger than the
  // dump.
  for (const std::size_t piece : {1, 5, 16, 64, 1 << 20}) {
    EXPECT_EQ(written(blocks, piece), dump) << "pieces of " << piece;
  }
  EXPECT_EQ(written(RawBlocks(kWhole), 7), dump);
  EXPECT_EQ(blocks, RawBlocks(kWhole)) << "blocks compare by what they hold, however they hold it";
  EXPECT_NE(blocks, RawBlocks({kWhole[0], kWhole[1]}));
  EXPECT_GE(blocks.json_size_hint(), dump.size() - 16);
}

// Bytes 3 to 13 run past the 5 bytes of "short", and offset 11 starts beyond its end, which must
// give an empty text even for size 0.
TEST(RawBlocks, AStretchOutsideTheTextGivesAnEmptyTextNotBytesFromElsewhere) {
  const RawBlocks blocks({json{{"type", "text"}}, json{{"type", "text"}}},
                         {{.block = 0, .offset = 3, .size = 10}, {.block = 1, .offset = 11, .size = 0}},
                         platform::text::SharedText("short"));
  EXPECT_EQ(blocks.items(), (RawBlocks::Blocks{json{{"type", "text"}, {"text", ""}}, json{{"type", "text"}, {"text", ""}}}));
}

TEST(RawBlocks, ChangingCopiedBlocksLeavesTheOtherCopyAsItWas) {
  const RawBlocks original = streamed_answer();
  RawBlocks changed = original;
  changed[0]["text"] = "edited";
  changed.push_back(json{{"type", "more"}});
  EXPECT_EQ(original.items(), kWhole);
  EXPECT_EQ(changed.items()[0]["text"], "edited");
  EXPECT_EQ(changed.items()[2], kWhole[2]) << "texts held in the answer are taken in place first";
  EXPECT_EQ(changed.size(), 4u);
}

}  // namespace
}  // namespace zarn::llm
