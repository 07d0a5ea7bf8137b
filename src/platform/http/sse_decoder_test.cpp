/*
 * Tests the event stream decoder on whole streams, on streams cut at chosen or exhaustive
 * positions, and at its size limit. The table cases pass through decode, which feeds the chunks,
 * drains the queue after each and finishes. The split tests take the uncut decoding of kFixture as
 * their reference, after checking its main contents by hand, and require the same events from
 * other cuts and from the reading style that reuses one event. The limit and queue tests drive a
 * decoder directly, because there the result of single calls matters.
 */
#include "platform/http/sse_decoder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace zarn::platform::http {
namespace {

using namespace std::literals;

// Data comes first here, although SseEvent starts with the name, so that a case with default name,
// id and retry needs one argument.
SseEvent event(std::string data, std::string name = "message", std::string id = "",
               std::optional<std::uint64_t> retry = std::nullopt) {
  return SseEvent{std::move(name), std::move(data), std::move(id), retry};
}

std::vector<SseEvent> drain(SseDecoder& decoder) {
  std::vector<SseEvent> events;
  while (auto next = decoder.next_event()) events.push_back(std::move(*next));
  return events;
}

// Feeds `chunks` in order and finishes; every step must succeed.
std::vector<SseEvent> decode(const std::vector<std::string_view>& chunks) {
  SseDecoder decoder;
  std::vector<SseEvent> events;
  for (const auto chunk : chunks) {
    // EXPECT rather than ASSERT, since gtest's fatal assertions cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(decoder.feed(chunk).has_value());
    for (auto& e : drain(decoder)) events.push_back(std::move(e));
  }
  EXPECT_TRUE(decoder.finish().has_value());
  // Draining again after finish would expose an unfinished event that finish wrongly let through.
  for (auto& e : drain(decoder)) events.push_back(std::move(e));
  return events;
}

// The chunks are views of string literals, which live as long as the program, so the stored
// parameters stay valid.
struct Case {
  std::string name;
  std::vector<std::string_view> chunks;
  std::vector<SseEvent> expected;
};

// gtest calls this to print a parameter, so a failure shows the case name.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SseDecoderCases : public ::testing::TestWithParam<Case> {};

TEST_P(SseDecoderCases, DecodesAsTheFormatSays) { EXPECT_EQ(decode(GetParam().chunks), GetParam().expected); }

// In "mixed", the LF after "c" ends the data line and the following CRLF is the blank line that
// dispatches. The empty chunk in the last case must not make the decoder forget the CR before it.
INSTANTIATE_TEST_SUITE_P(
    LineEnds, SseDecoderCases,
    ::testing::Values(
        Case{"lf", {"data: a\n\n"}, {event("a")}},
        Case{"crlf", {"data: a\r\n\r\n"}, {event("a")}},
        Case{"cr", {"data: a\r\r"}, {event("a")}},
        Case{"mixed", {"data: a\r\ndata: b\rdata: c\n\r\n"}, {event("a\nb\nc")}},
        // One line end, not two: an empty line in between would dispatch "a" alone.
        Case{"crlf_split_across_chunks", {"data: a\r", "\ndata: b\n\n"}, {event("a\nb")}},
        Case{"cr_then_lone_cr_across_chunks", {"data: a\r", "\r"}, {event("a")}},
        Case{"cr_then_empty_chunk_then_lf", {"data: a\r", "", "\ndata: b\n\n"}, {event("a\nb")}}),
    [](const auto& test) { return test.param.name; });

// The NUL case needs its sv literal, because a view built from a plain char pointer would end at
// the NUL. In "id_persists" the bare "id" line sets an empty id, which is why the third event has
// none.
INSTANTIATE_TEST_SUITE_P(
    Fields, SseDecoderCases,
    ::testing::Values(
        Case{"multi_line_data", {"data: a\ndata:\ndata: c\n\n"}, {event("a\n\nc")}},
        Case{"one_leading_space_stripped", {"data:x\ndata:  y\n\n"}, {event("x\n y")}},
        Case{"comment_ignored", {": keep-alive\ndata: x\n:\n\n"}, {event("x")}},
        Case{"field_without_colon", {"data\n\n"}, {event("")}},
        Case{"named_event", {"event: ping\ndata: 1\n\n"}, {event("1", "ping")}},
        Case{"no_data_no_event_and_name_reset", {"event: ping\n\ndata: 2\n\n"}, {event("2")}},
        Case{"id_persists", {"id: 7\ndata: a\n\ndata: b\n\nid\ndata: c\n\n"},
             {event("a", "message", "7"), event("b", "message", "7"), event("c")}},
        Case{"id_with_nul_ignored", {"id: 1\ndata: a\n\nid: x\0y\ndata: b\n\n"sv},
             {event("a", "message", "1"), event("b", "message", "1")}},
        Case{"retry_digits_only", {"retry: 3000\ndata: a\n\nretry: 5x\ndata: b\n\n"},
             {event("a", "message", "", 3000), event("b")}},
        Case{"unknown_field_ignored", {"foo: bar\ndata: a\n\n"}, {event("a")}},
        Case{"bom_stripped", {"\xEF\xBB\xBF" "data: a\n\n"}, {event("a")}},
        Case{"bom_split_across_chunks", {"\xEF", "\xBB", "\xBF" "data: a\n\n"}, {event("a")}},
        // Only the first BOM goes; the second makes the field name unknown.
        Case{"second_bom_kept", {"\xEF\xBB\xBF\xEF\xBB\xBF" "data: a\n\ndata: b\n\n"}, {event("b")}},
        Case{"invalid_utf8_replaced", {"data: \xFFok\n\n"}, {event("\xEF\xBF\xBDok")}},
        Case{"utf8_split_across_chunks", {"data: caf\xC3", "\xA9\n\n"}, {event("caf\xC3\xA9")}},
        Case{"unterminated_event_dropped", {"data: a\n\ndata: b\n"}, {event("a")}},
        Case{"unterminated_line_dropped", {"data: a"}, {}}),
    [](const auto& test) { return test.param.name; });

// Every feature above in one stream, to be cut anywhere.
constexpr std::string_view kFixture =
    "\xEF\xBB\xBF: comment\r\n"
    "event: message_start\r\n"
    "id: 41\r\n"
    "data: {\"type\":\"message_start\"}\r\n"
    "\r\n"
    "event: content_block_delta\n"
    "data: {\"text\":\"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\x89\"}\n"
    "data: second line\n"
    "\n"
    "retry: 2500\r"
    "data:no space\r"
    "\r"
    "data: \xFF bad byte\n"
    "\n"
    ": tail comment\n";

TEST(SseDecoderSplits, SameEventsWhereverTheStreamIsCut) {
  const auto whole = decode({kFixture});
  ASSERT_EQ(whole.size(), 4u);
  EXPECT_EQ(whole[0], event("{\"type\":\"message_start\"}", "message_start", "41"));
  EXPECT_EQ(whole[1].data, "{\"text\":\"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\x89\"}\nsecond line");
  // The id 41 is carried over from the first event, and the retry belongs to this event's own
  // lines.
  EXPECT_EQ(whole[2], event("no space", "message", "41", 2500));
  EXPECT_EQ(whole[3].data, "\xEF\xBF\xBD bad byte");

  for (std::size_t i = 0; i <= kFixture.size(); ++i) {
    // Starting j at i includes an empty middle chunk, and running to size() includes an empty last
    // one.
    for (std::size_t j = i; j <= kFixture.size(); ++j) {
      ASSERT_EQ(decode({kFixture.substr(0, i), kFixture.substr(i, j - i), kFixture.substr(j)}), whole)
          << "cut at " << i << " and " << j;
    }
  }
}

// As decode, reading every event into one event that keeps its room, and that held another
// event's name, data, id and retry before the first.
std::vector<SseEvent> decode_reusing(const std::vector<std::string_view>& chunks) {
  SseDecoder decoder;
  // Each field starts with a value the fixture does not produce, so one that next_event fails to
  // overwrite breaks the comparison. The retry of 9, for instance, must vanish because the first
  // event has none.
  SseEvent into = event(std::string(100, 'x'), "stale", "stale-id", 9);
  std::vector<SseEvent> events;
  // The events are copied out, not moved, so that into keeps its strings for the next swap.
  const auto take = [&] {
    while (decoder.next_event(into)) events.push_back(into);
  };
  for (const auto chunk : chunks) {
    EXPECT_TRUE(decoder.feed(chunk).has_value());
    take();
  }
  EXPECT_TRUE(decoder.finish().has_value());
  take();
  return events;
}

TEST(SseDecoderSplits, AnEventReadIntoAReusedOneIsTheEventItself) {
  const auto whole = decode({kFixture});
  for (std::size_t i = 0; i <= kFixture.size(); ++i) {
    ASSERT_EQ(decode_reusing({kFixture.substr(0, i), kFixture.substr(i)}), whole) << "cut at " << i;
  }
  // Both ways of reading, taking turns on one decoder.
  SseDecoder decoder;
  SseEvent into;
  std::vector<SseEvent> events;
  for (int round = 0; round < 3; ++round) {
    // Without finish between rounds, the later copies continue one stream. Their BOM is no longer
    // at the start, so it turns the opening comment into an unknown field, which is ignored as
    // well.
    ASSERT_TRUE(decoder.feed(kFixture).has_value());
    for (bool reuse = round % 2 == 0;; reuse = !reuse) {
      // With reuse the condition itself takes the event; otherwise it only peeks, and the push
      // below takes it. No event is taken twice.
      if (reuse ? !decoder.next_event(into) : !decoder.has_event()) break;
      events.push_back(reuse ? into : *decoder.next_event());
    }
  }
  ASSERT_EQ(events.size(), 3 * whole.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i], whole[i % whole.size()]) << "event " << i;
  }
}

// Single bytes put several cuts into the same BOM or multi-byte character, which two or three
// chunks cannot do.
TEST(SseDecoderSplits, OneByteAtATime) {
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < kFixture.size(); ++i) bytes.push_back(kFixture.substr(i, 1));
  EXPECT_EQ(decode(bytes), decode({kFixture}));
}

TEST(SseDecoderLimit, AnEventAtTheLimitPassesOneByteMoreFails) {
  SseDecoder decoder(16);
  ASSERT_TRUE(decoder.feed("data: 0123456789\n\n").has_value());  // a 16-byte line
  EXPECT_EQ(decoder.next_event()->data, "0123456789");

  // This line has 17 bytes. The earlier 16 no longer count, since its blank line reset the sum.
  const auto failed = decoder.feed("data: 01234567890\n\n");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), SseError::Kind::Parse);
  EXPECT_EQ(failed.error().message(), "Parse error: event exceeds 16 bytes");
  EXPECT_FALSE(decoder.next_event().has_value());
  // The stream stays failed.
  EXPECT_FALSE(decoder.feed("data: a\n\n").has_value());
  EXPECT_FALSE(decoder.finish().has_value());
}

TEST(SseDecoderLimit, CountsAllLinesOfOneEventButNotComments) {
  SseDecoder lines(16);
  // Two lines of 10 bytes make 20, over the limit of 16 before any blank line arrives.
  EXPECT_FALSE(lines.feed("data: 1234\ndata: 5678\n").has_value());

  SseDecoder events(16);
  // The data lines add up to 1000 bytes over the loop, which passes because the count restarts
  // with each event.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(events.feed("data: 1234\n\n: a comment line\n").has_value());
}

TEST(SseDecoderLimit, ACommentLongerThanTheLimitPassesWhereverItIsCut) {
  // The comment is 102 bytes long against a limit of 64, so counting it at any cut would fail the
  // feed.
  const std::string stream = ": " + std::string(100, 'c') + "\ndata: x\n\n";
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    SseDecoder decoder(64);
    ASSERT_TRUE(decoder.feed(std::string_view(stream).substr(0, cut)).has_value()) << cut;
    ASSERT_TRUE(decoder.feed(std::string_view(stream).substr(cut)).has_value()) << cut;
    const auto events = drain(decoder);
    ASSERT_EQ(events.size(), 1u) << cut;
    EXPECT_EQ(events[0].data, "x");
  }
  SseDecoder endless(64);
  // Sends 991 bytes of one unfinished comment, of which the decoder retains the colon. The LF fed
  // next ends that comment, and the data line after it must decode normally.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(endless.feed(i == 0 ? ":" : "keep-alive").has_value());
  ASSERT_TRUE(endless.feed("\ndata: y\n\n").has_value());
  EXPECT_EQ(endless.next_event()->data, "y");
}

TEST(SseDecoderLimit, AnEndlessLineFailsBeforeItEnds) {
  SseDecoder decoder(64);
  ASSERT_TRUE(decoder.feed("data: ").has_value());
  bool failed = false;
  // The prefix is 6 bytes, so five feeds reach 56 and the sixth reaches 66, past 64. No line end
  // is ever sent, so the failure has to come from the check on pending text.
  for (int i = 0; i < 100 && !failed; ++i) failed = !decoder.feed("xxxxxxxxxx").has_value();
  EXPECT_TRUE(failed);
}

TEST(SseDecoderQueue, EventsComeOutInOrderAcrossFeeds) {
  SseDecoder decoder;
  ASSERT_TRUE(decoder.feed("data: 1\n\ndata: 2\n\ndata: 3").has_value());
  EXPECT_EQ(decoder.next_event()->data, "1");
  // The first LF completes the pending "data: 3" and the second dispatches it, while event 2 is
  // still waiting and must come out ahead of it.
  ASSERT_TRUE(decoder.feed("\n\n").has_value());
  EXPECT_EQ(decoder.next_event()->data, "2");
  EXPECT_EQ(decoder.next_event()->data, "3");
  EXPECT_FALSE(decoder.next_event().has_value());
}

}  // namespace
}  // namespace zarn::platform::http
