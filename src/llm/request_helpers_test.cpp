/*
 * Tests the helpers for writing request bodies: merging of turns, Base64 and string output, along
 * with the display texts and order of the error and event types. The body tests go through
 * expect_written_as_dumped, which writes the same content once by hand and once as a dumped JSON
 * tree and demands equal bytes. Its inputs aim at places where a fast writer could slip: escapes,
 * malformed UTF-8, word offsets and piece edges.
 */
#include "llm/request_helpers.hpp"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "llm/provider.hpp"
#include "platform/json/json.hpp"

namespace zarn::llm {
namespace {

using nlohmann::json;
using Turns = std::vector<PendingTurn>;

// Roles are compared byte for byte, so "user" and "User" stay apart. Three turns with two empty
// texts still get two separators, four newlines in all, and no turns leave the array empty.
TEST(FlushPendingTurns, JoinsOnlyRunsOfByteEqualRoles) {
  const struct {
    Turns pending;
    std::string written;
  } cases[] = {
      {{{"user", "a"}, {"user", "b"}, {"assistant", "c"}, {"user", "d"}},
       R"([{"content":"a\n\nb","role":"user"},{"content":"c","role":"assistant"},{"content":"d","role":"user"}])"},
      {{{"user", "a"}, {"User", "b"}}, R"([{"content":"a","role":"user"},{"content":"b","role":"User"}])"},
      {{{"user", ""}, {"user", ""}, {"user", "x"}}, R"([{"content":"\n\n\n\nx","role":"user"}])"},
      {{}, "[]"},
  };
  for (const auto& c : cases) {
    std::string written;
    platform::json::JsonWriter out(written);
    // Flushing empties its argument, so it works on a copy of the const case.
    Turns pending = c.pending;
    out.begin_array();
    flush_pending_turns(pending, out);
    out.end_array();
    EXPECT_EQ(written, c.written);
  }
}

TEST(FlushPendingTurns, WritesMergedContentRoleObjectsAndEmptiesThePending) {
  std::string written;
  platform::json::JsonWriter out(written);
  Turns pending;
  out.begin_array();
  // Nothing is pending yet, so this must leave no object and no stray comma before the system
  // message.
  flush_pending_turns(pending, out);
  out.value({{"role", "system"}, {"content", "s"}});
  // The label of the second turn has to land after the separator, giving "a\n\n[bob] b".
  pending = {{"user", "a"}, {"user", "b", "[bob] "}, {"assistant", "c"}};
  flush_pending_turns(pending, out);
  out.end_array();
  EXPECT_TRUE(pending.empty());
  EXPECT_EQ(written, R"([{"content":"s","role":"system"},{"content":"a\n\n[bob] b","role":"user"},)"
                     R"({"content":"c","role":"assistant"}])");
}

// Lengths 0 to 6 go through each remainder of 3 twice or more. The bytes from 0x80 up would show
// sign extension, and the one with a zero inside needs its length given, or the string would stop
// there.
TEST(Base64, StandardAlphabetWithPadding) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00\x80", 4), "//4AgA=="}, {"\xfb\xff", "+/8="},
  };
  for (const auto& [bytes, encoded] : cases) EXPECT_EQ(base64_encode(bytes), encoded) << encoded;
}

// message() puts a prefix before the text according to the kind, and a network error also keeps
// its HTTP cause.
TEST(LlmError, DisplayTexts) {
  EXPECT_EQ(LlmError::api("400 Bad Request: bad").message(), "API error: 400 Bad Request: bad");
  EXPECT_EQ(LlmError::auth("401 Unauthorized: no").message(), "authentication error: 401 Unauthorized: no");
  const auto network = LlmError::network(platform::http::HttpError(platform::http::ErrorKind::Connect, "refused"));
  EXPECT_EQ(network.message(), "network error: refused");
  EXPECT_EQ(network.kind(), LlmError::Kind::Network);
  ASSERT_TRUE(network.http_error().has_value());
  EXPECT_EQ(network.http_error()->kind(), platform::http::ErrorKind::Connect);
}

// Pins the position of each alternative in the variant; inserting or moving one shifts the indexes
// after it.
TEST(LlmStreamEvent, KindsComeInTheirFixedOrder) {
  EXPECT_EQ(LlmStreamEvent(stream::TextDelta{}).index(), 0u);
  EXPECT_EQ(LlmStreamEvent(stream::ToolCall{}).index(), 1u);
  EXPECT_EQ(LlmStreamEvent(stream::ThinkingDelta{}).index(), 2u);
  EXPECT_EQ(LlmStreamEvent(stream::ThinkingBlock{}).index(), 3u);
  EXPECT_EQ(LlmStreamEvent(stream::ServerToolStarted{}).index(), 4u);
  EXPECT_EQ(LlmStreamEvent(stream::ServerToolUse{}).index(), 5u);
  EXPECT_EQ(LlmStreamEvent(stream::RawContentBlock{}).index(), 6u);
  EXPECT_EQ(LlmStreamEvent(stream::Refusal{}).index(), 7u);
  EXPECT_EQ(LlmStreamEvent(stream::Usage{}).index(), 8u);
  EXPECT_EQ(LlmStreamEvent(stream::Error{}).index(), 9u);
}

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
  // An inclusive index, counted from 0: the last four-byte sequence before the malformed group. A
  // well-formed piece added to kPieces has to raise it.
  const std::size_t last_good = 26;  // kPieces up to here are well-formed
  std::uniform_int_distribution<std::size_t> pick(0, well_formed ? last_good : kPieces.size() - 1);
  std::uniform_int_distribution<int> plain_run(0, 3);
  std::string out;
  for (std::size_t i = 0; i < pieces; ++i) {
    // Mostly plain text, as messages are, so whole plain words come in all alignments.
    if (plain_run(random) == 0) out += kPieces[pick(random)];
    else out.append(static_cast<std::size_t>(plain_run(random)) + 1, static_cast<char>('a' + i % 26));
  }
  return out;
}

// The same body twice: written from the texts where they are, and dumped from a tree of copies.
void expect_written_as_dumped(const std::vector<std::string>& texts, const std::vector<tools::ToolImage>& images) {
  // nlohmann::json keeps object keys sorted, so the hand-written side below must write "images",
  // "messages" and "pieces" in this order to match the dump.
  json tree = {{"images", json::array()}, {"messages", json::array()}, {"pieces", json::array()}};
  std::string written;
  platform::json::JsonWriter out(written);
  out.begin_object();
  out.key("images").begin_array();
  for (const auto& image : images) {
    tree["images"].push_back({{"data", base64_encode(image.data)}});
    out.begin_object().key("data").begin_string();
    write_base64(out, image.data);
    out.end_string().end_object();
  }
  out.end_array().key("messages").begin_array();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Each third key is the start of the text itself, so keys too get escapes, malformed bytes,
    // sequences cut at byte 20 and the empty string.
    const std::string key = i % 3 == 0 ? texts[i].substr(0, 20) : "k" + std::to_string(i);
    const json copied = {{"copied", texts[i]}};
    tree["messages"].push_back({{key, texts[i]}, {"copied", texts[i]}});
    out.begin_object();
    platform::json::TreeMembers rest(out, copied);
    // Writes "copied" here if it sorts before the key, as it does for "k1". For a key such as ""
    // or "aaa" it comes after, through up_to_end.
    rest.up_to(key);
    out.key(key).string(texts[i]);
    rest.up_to_end();
    out.end_object();
  }
  out.end_array().key("pieces").begin_array();
  for (const std::string& text : texts) {
    // A labelled turn joined with the next, its texts shared and viewed rather than copied.
    TextPieces pieces;
    // The four calls use the three ways a piece can be held: owned, shared and viewed.
    pieces.add(std::string("[user] "));
    pieces.add(platform::text::SharedText(text));
    pieces.add_view("\n\n");
    pieces.add_view(text);
    pieces.write(out);
    tree["pieces"].push_back("[user] " + text + "\n\n" + text);
  }
  out.end_array().end_object();
  // The dump is the reference, also for how malformed bytes are replaced.
  ASSERT_EQ(written, platform::json::dump_json(tree));
}

TEST(BodyTexts, EachPieceAloneAndAtEveryOffsetOfAWord) {
  for (const auto& piece : kPieces) {
    std::vector<std::string> texts;
    // Offsets 0 to 19 put the piece at each position within a word of 8 or 16 bytes: once with
    // plain text after it, once at the very end, and once beyond 200 bytes with a run of quotes
    // behind it.
    for (std::size_t before = 0; before < 20; ++before) {
      texts.push_back(std::string(before, 'x') + piece + std::string(20 - before, 'y'));
      texts.push_back(std::string(before, 'x') + piece);
      texts.push_back(std::string(200 + before, 'x') + piece + std::string(before, '"'));
    }
    texts.push_back(piece);
    // Names the piece in a failure, escaped where it is not printable.
    SCOPED_TRACE(testing::PrintToString(piece));
    expect_written_as_dumped(texts, {});
  }
}

TEST(BodyTexts, RandomTextsOfEveryLengthAcrossChunkEdges) {
  // A fixed seed, so a failing text comes back on the next run.
  std::mt19937 random(11);
  for (const bool well_formed : {true, false}) {
    std::vector<std::string> texts;
    for (std::size_t pieces = 0; pieces < 80; ++pieces) texts.push_back(random_text(random, pieces, well_formed));
    for (const std::size_t pieces : {1500, 1800, 3000, 40000, 60000}) {
      texts.push_back(random_text(random, pieces, well_formed));
    }
    expect_written_as_dumped(texts, {});
  }
}

TEST(BodyTexts, MalformedBytesNearTheEndOfLongTexts) {
  std::vector<std::string> texts;
  for (const std::size_t size : {4095, 4096, 4097, 65535, 65536, 65537, 70000}) {
    for (const char* bad : {"\xff", "\xe6\x97", "\xf0\x9f\x98", "\xc3"}) {
      for (const std::size_t tail : {0, 1, 3, 7, 11}) {
        texts.push_back(std::string(size, 'a') + bad + std::string(tail, 'b'));
        // "日" takes three bytes, so the malformed bytes start at `size` here as well, now right
        // after a multi-byte sequence and before newlines that need escapes.
        texts.push_back(std::string(size - 3, 'a') + "日" + bad + std::string(tail, '\n'));
      }
    }
  }
  expect_written_as_dumped(texts, {});
}

TEST(BodyTexts, ImagesBetweenTexts) {
  std::vector<tools::ToolImage> images;
  // Covers no data, each remainder of 3, one byte past a piece of write_base64, where the second
  // piece is a single padded byte, and exactly two full pieces without padding.
  for (const std::size_t size : {0, 1, 2, 3, 3 * 16 * 1024 + 1, 3 * 16 * 1024 * 2}) {
    std::string data(size, '\0');
    // Steps of 7 run through all 256 byte values before repeating, as 7 and 256 share no factor.
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7 + size);
    images.push_back({.data = data, .media_type = "image/png", .file_name = std::nullopt});
  }
  std::mt19937 random(5);
  expect_written_as_dumped({random_text(random, 300, true), "short", random_text(random, 300, false)}, images);
}

}  // namespace
}  // namespace zarn::llm
