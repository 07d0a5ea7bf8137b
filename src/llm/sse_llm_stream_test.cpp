/*
 * Runs SseLlmStream against a real HTTP response: a loopback server sends prepared chunks, the
 * client opens the body, and a toy parser turns its events into items. Tests that compare a whole
 * answer drain the stream with adjacent text joined, since how reads split the text is up to the
 * transport. Tests about what one read hands on, or about waiting, call next() directly, because
 * joining would hide the difference.
 */
#include "llm/sse_llm_stream.hpp"

#include <gtest/gtest.h>

#include "llm/stream_items_test_support.hpp"
#include "support/loopback_server.hpp"
#include "support/streaming.hpp"

namespace zarn::llm {
namespace {

using namespace std::chrono_literals;

// "text" events become deltas, "usage" the final item; a body without it was cut short.
class ToyParser final : public SseEventParser {
 public:
  void read_event(const platform::http::SseEvent& event, std::vector<LlmStreamEvent>& out) override {
    // Text goes straight into `out` rather than through texts(), so the joining seen in these
    // tests is that of SseLlmStream::pull().
    if (event.event == "text") out.push_back(stream::TextDelta{event.data});
    if (event.event == "tool") out.push_back(stream::ServerToolStarted{event.data});
    if (event.event == "usage") out.push_back(stream::Usage{{1, 2, 3}});
  }
  void read_end(std::vector<LlmStreamEvent>& out) override { out.push_back(stream::Error{"stream interrupted"}); }
};

class SseLlmStreamTest : public ::testing::Test {
 protected:
  std::unique_ptr<LlmStream> open(std::vector<std::string> chunks, test::StreamOptions options = {},
                                  std::optional<std::chrono::milliseconds> idle_timeout = {}) {
    // The handler is registered before the server starts. The checks here are EXPECT because
    // ASSERT needs a function that returns void.
    server_.get("/s", test::stream_chunks(server_, std::move(chunks), std::move(options)));
    EXPECT_TRUE(server_.start());
    auto response = client_.send({.url = server_.url("/s"), .head_timeout = 10s, .idle_timeout = idle_timeout});
    EXPECT_TRUE(response.has_value());
    return std::make_unique<SseLlmStream>(std::move(*response), std::make_unique<ToyParser>());
  }

  static std::vector<LlmStreamEvent> drain(LlmStream& stream) { return drain_joined(stream); }

  platform::http::HttpClient client_;
  test::LoopbackServer server_;
};

TEST_F(SseLlmStreamTest, EndsAtUsageAndIgnoresWhatFollows) {
  // The cut after 9 bytes leaves the second event unfinished at the end of the first chunk, so "b"
  // appears only if the decoder keeps the partial event until the rest arrives.
  const auto second = test::sse_event("b", "text");
  auto stream = open({test::sse_event("a", "text") + second.substr(0, 9),  // split inside an event
                      second.substr(9) + test::sse_event("", "usage"), test::sse_event("late", "text")});
  EXPECT_EQ(drain(*stream), (std::vector<LlmStreamEvent>{stream::TextDelta{"ab"}, stream::Usage{{1, 2, 3}}}));
}

TEST_F(SseLlmStreamTest, ABodyCutShortGivesTheParsersEndItem) {
  auto stream = open({test::sse_event("a", "text")});
  EXPECT_EQ(drain(*stream),
            (std::vector<LlmStreamEvent>{stream::TextDelta{"a"}, stream::Error{"stream interrupted"}}));
}

TEST_F(SseLlmStreamTest, ATransferFailureEndsWithOneErrorItem) {
  // The body stalls instead of ending, so the 200 ms idle timeout is what fails the read. That
  // takes the on_error() path, not on_end(), and the toy parser's "stream interrupted" must not
  // appear.
  auto stream = open({test::sse_event("a", "text")}, {.stall_at_end = true}, 200ms);
  const auto items = drain(*stream);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], LlmStreamEvent(stream::TextDelta{"a"}));
  const auto* error = std::get_if<stream::Error>(&items[1]);
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(error->text.starts_with("Transport error: ")) << error->text;
}

TEST_F(SseLlmStreamTest, WhatOneReadBroughtIsHandedOnWithoutWaitingForMore) {
  // One chunk of four events, then a body that never goes on.
  auto stream = open({test::sse_event("a", "text") + test::sse_event("b", "text") + test::sse_event("t", "tool") +
                      test::sse_event("c", "text")},
                     {.stall_at_end = true});
  const auto started = std::chrono::steady_clock::now();
  // The first pull() parses all four events and leaves "ab", the tool item and "c" in the queue.
  // The next two calls must be served from there, as another pull would block on the stalled body.
  EXPECT_EQ(stream->next(), LlmStreamEvent(stream::TextDelta{"ab"})) << "the text of one read is one item";
  EXPECT_EQ(stream->next(), LlmStreamEvent(stream::ServerToolStarted{"t"}));
  EXPECT_EQ(stream->next(), LlmStreamEvent(stream::TextDelta{"c"})) << "the text after it, not held for more";
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << "and nothing waited for the body to go on";
}

TEST_F(SseLlmStreamTest, TheTextOfOneLongReadComesInItemsOfBoundedSize) {
  // A read of 300 KiB of text, in events of 1,000 bytes.
  std::string body;
  std::string text;
  for (int i = 0; i < 300; ++i) {
    // The letter changes with each event, so lost or reordered pieces show up in the final
    // comparison.
    const std::string piece(1000, static_cast<char>('a' + i % 26));
    body += test::sse_event(piece, "text");
    text += piece;
  }
  auto stream = open({body + test::sse_event("", "usage")});
  std::string read;
  std::size_t items = 0;
  while (auto item = stream->next()) {
    const auto* delta = std::get_if<stream::TextDelta>(&*item);
    if (delta == nullptr) break;
    EXPECT_LE(delta->text.size(), std::size_t{65 << 10}) << "a long answer still shows as it grows";
    read += delta->text;
    ++items;
  }
  EXPECT_EQ(read, text);
  // 300,000 bytes in items of at most 66,560 bytes need at least five items.
  EXPECT_GE(items, 5u);
  EXPECT_LT(items, 300u) << "and its events are not handed on one by one";
}

TEST_F(SseLlmStreamTest, TheEndOfTheBodyIsReadyToo) {
  auto stream = open({test::sse_event("a", "text") + test::sse_event("", "usage")});
  EXPECT_EQ(stream->next(), LlmStreamEvent(stream::TextDelta{"a"}));
  EXPECT_EQ(stream->next(), LlmStreamEvent(stream::Usage{{1, 2, 3}}));
  // Taking the Usage item marks the stream finished, so this call returns nothing without reading
  // the body again.
  EXPECT_FALSE(stream->next().has_value());
}

TEST_F(SseLlmStreamTest, DroppingAStalledStreamDoesNotWait) {
  auto stream = open({test::sse_event("a", "text")}, {.stall_at_end = true});
  // Taking the only event first makes sure the response is under way and the body is stalled when
  // the stream is destroyed.
  EXPECT_EQ(stream->next(), LlmStreamEvent(stream::TextDelta{"a"}));
  const auto started = std::chrono::steady_clock::now();
  stream.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

}  // namespace
}  // namespace zarn::llm
