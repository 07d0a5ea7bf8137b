/*
 * Checks that a body whose long texts and images are held in a sink is written to exactly the
 * bytes that dumping the same body with everything inline gives. bodies_of builds the two trees
 * side by side, expect_written_as_dumped writes and compares them, and the tests only supply texts
 * and images. The texts aim at escapes, malformed UTF-8 and lengths around powers of two. The sink
 * filled while building must be the one handed to the writer.
 */
#include "llm/image_body.hpp"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/json/json.hpp"

namespace zarn::llm {
namespace {

using nlohmann::json;

// Pieces that each take a different way through the writer: plain runs, every escape, every
// length of well-formed sequence (with the narrow second-byte ranges at their edges) and the
// malformed ones the JSON writer replaces.
const std::vector<std::string> kPieces = {
    "a", "plain words ", "\"", "\\", "\n", "\r", "\t", "\b", "\f", std::string(1, '\0'), "\x01", "\x1f", "\x7f",
    " ", "/", "ü", "ß", "日本", "€", "\xe0\xa0\x80", "\xed\x9f\xbf", "\xee\x80\x80", "\xef\xbf\xbf", "😀",
    "\xf0\x90\x80\x80", "\xf4\x8f\xbf\xbf", "\xf1\x80\x80\x80",
    // malformed
    "\xff", "\x80", "\xc0\x80", "\xc1\xbf", "\xc3", "\xe0\x80\x80", "\xed\xa0\x80", "\xe6\x97", "\xf0\x80\x80\x80",
    "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xf0\x9f\x98", "\xc3\x28", "\xe6\x28\xac"};

std::string random_text(std::mt19937& random, std::size_t pieces, bool well_formed) {
  // Index of the last well-formed entry, the four-byte "\xf1\x80\x80\x80". An entry added or
  // removed before it must move this number, or the well-formed texts would draw malformed pieces
  // or miss good ones.
  const std::size_t last_good = 26;  // kPieces up to here are well-formed
  std::uniform_int_distribution<std::size_t> pick(0, well_formed ? last_good : kPieces.size() - 1);
  // A draw of 0, one in four, takes a piece; otherwise a second draw gives a run of 1 to 4 equal
  // letters.
  std::uniform_int_distribution<int> plain_run(0, 3);
  std::string out;
  for (std::size_t i = 0; i < pieces; ++i) {
    // Mostly plain text, as messages are, so whole plain words come in all alignments.
    if (plain_run(random) == 0) out += kPieces[pick(random)];
    else out.append(static_cast<std::size_t>(plain_run(random)) + 1, static_cast<char>('a' + i % 26));
  }
  return out;
}

// The same body twice: with its long texts and images referenced from a sink, and all inline.
struct Bodies {
  json referenced;
  json inline_tree;
};

Bodies bodies_of(const std::vector<std::string>& texts, const std::vector<tools::ToolImage>& images, BodySink& sink) {
  Bodies out{json::object(), json::object()};
  out.referenced["stream"] = out.inline_tree["stream"] = true;
  out.referenced["n"] = out.inline_tree["n"] = {1, -2, 2.5, 18446744073709551615u, nullptr};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Every third key is the start of the text itself, so keys need escaping and replacing too.
    // The cut at 20 bytes may split a character: after 19 x's only the first byte of "日" is left
    // in the key.
    const std::string key = i % 3 == 0 ? texts[i].substr(0, 20) : "k" + std::to_string(i);
    out.referenced["messages"].push_back({{key, text_data(texts[i], &sink)}, {"copied", texts[i]}});
    out.inline_tree["messages"].push_back({{key, text_data(texts[i], nullptr)}, {"copied", texts[i]}});
    // This string ends with the iteration, so its bytes have to be moved out of it to last until
    // the body is written.
    std::string owned = texts[i];
    out.referenced["owned"].push_back(text_data(std::move(owned), &sink));
    out.inline_tree["owned"].push_back(text_data(std::string(texts[i]), nullptr));
    // A labelled turn joined with the next, its texts shared and viewed rather than copied.
    TextPieces pieces;
    pieces.add(std::string("[user] "));
    pieces.add(platform::text::SharedText(texts[i]));
    pieces.add_view("\n\n");
    pieces.add_view(texts[i]);
    out.referenced["pieces"].push_back(text_data(std::move(pieces), &sink));
    out.inline_tree["pieces"].push_back("[user] " + texts[i] + "\n\n" + texts[i]);
  }
  for (const auto& image : images) {
    out.referenced["images"].push_back({{"data", image_data(image, &sink)}});
    out.inline_tree["images"].push_back({{"data", image_data(image, nullptr)}});
  }
  return out;
}

void expect_written_as_dumped(const std::vector<std::string>& texts, const std::vector<tools::ToolImage>& images) {
  BodySink sink;
  const auto [referenced, inline_tree] = bodies_of(texts, images, sink);
  ASSERT_EQ(write_body_with_images(referenced, sink), platform::json::dump_json(inline_tree));
  // Without a sink nothing is referenced and the tree dumps as it stands.
  EXPECT_EQ(write_body_with_images(inline_tree, {}), platform::json::dump_json(inline_tree));
}

TEST(WriteBodyWithImages, EachPieceAloneAndAtEveryOffsetOfAWord) {
  for (const auto& piece : kPieces) {
    std::vector<std::string> texts;
    // Three shapes per offset: 20 filler bytes split around the piece, the piece at the very end,
    // and the piece after 200 or more plain bytes with quotes behind it.
    for (std::size_t before = 0; before < 20; ++before) {
      texts.push_back(std::string(before, 'x') + piece + std::string(20 - before, 'y'));
      texts.push_back(std::string(before, 'x') + piece);
      texts.push_back(std::string(200 + before, 'x') + piece + std::string(before, '"'));
    }
    texts.push_back(piece);
    SCOPED_TRACE(testing::PrintToString(piece));
    expect_written_as_dumped(texts, {});
  }
}

TEST(WriteBodyWithImages, RandomTextsOfEveryLengthAcrossChunkEdges) {
  std::mt19937 random(11);
  for (const bool well_formed : {true, false}) {
    std::vector<std::string> texts;
    for (std::size_t pieces = 0; pieces < 80; ++pieces) texts.push_back(random_text(random, pieces, well_formed));
    // Each piece adds at least one byte, so 40000 pieces make at least 40000 bytes of text.
    for (const std::size_t pieces : {1500, 1800, 3000, 40000, 60000}) {
      texts.push_back(random_text(random, pieces, well_formed));
    }
    expect_written_as_dumped(texts, {});
  }
}

TEST(WriteBodyWithImages, MalformedBytesNearTheEndOfLongTexts) {
  std::vector<std::string> texts;
  for (const std::size_t size : {4095, 4096, 4097, 65535, 65536, 65537, 70000}) {
    for (const char* bad : {"\xff", "\xe6\x97", "\xf0\x9f\x98", "\xc3"}) {
      for (const std::size_t tail : {0, 1, 3, 7, 11}) {
        texts.push_back(std::string(size, 'a') + bad + std::string(tail, 'b'));
        // "日" takes three bytes, so the bad bytes start at offset size here as well, but right
        // after a multi-byte character.
        texts.push_back(std::string(size - 3, 'a') + "日" + bad + std::string(tail, '\n'));
      }
    }
  }
  expect_written_as_dumped(texts, {});
}

TEST(WriteBodyWithImages, ImagesBetweenTexts) {
  std::vector<tools::ToolImage> images;
  // Divided by three, these sizes leave 0, 1 or 2 bytes over; 3 * 16 * 1024 + 1 is 49153 and
  // leaves one.
  for (const std::size_t size : {0, 1, 2, 3, 3 * 16 * 1024 + 1, 3 * 16 * 1024 * 2}) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7 + size);
    images.push_back({.data = data, .media_type = "image/png", .file_name = std::nullopt});
  }
  std::mt19937 random(5);
  expect_written_as_dumped({random_text(random, 300, true), "short", random_text(random, 300, false)}, images);
}

}  // namespace
}  // namespace zarn::llm
