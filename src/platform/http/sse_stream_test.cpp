/*
 * Runs SseStream against a loopback server and checks how a stream finishes: by a stalled
 * connection, by an event over the size limit, and by a body that just ends. Each test serves
 * scripted chunks, opens a stream on them and takes events one at a time. The outcome is read
 * after the good events, because the order of the two is part of what is checked.
 */
#include "platform/http/sse_stream.hpp"

#include <gtest/gtest.h>

#include "platform/http/client_test_support.hpp"
#include "support/streaming.hpp"

namespace zarn::platform::http {
namespace {

using namespace std::chrono_literals;
using testing::direct;
using zarn::test::LoopbackServer;
using zarn::test::sse_event;
using zarn::test::stream_chunks;
using zarn::test::StreamOptions;

// A failed send is recorded as a test failure here and gives nullopt, so callers must assert
// has_value() before they use the stream.
std::optional<SseStream> open_stream(Request request, std::size_t max_event_bytes = kDefaultMaxEventBytes) {
  auto response = HttpClient().send(std::move(request));
  if (!response) {
    ADD_FAILURE() << response.error().message();
    return std::nullopt;
  }
  return std::optional<SseStream>(std::in_place, std::move(*response), max_event_bytes);
}

TEST(SseStream, ATransportFailureComesAfterTheEventsBeforeIt) {
  LoopbackServer server;
  StreamOptions stall;
  stall.stall_at_end = true;
  // Both events in one chunk, so that they and the failure meet in one read.
  server.get("/stall", stream_chunks(server, {sse_event("one") + sse_event("two")}, stall));
  ASSERT_TRUE(server.start());

  Request request = direct(server.url("/stall?key=secret"));
  // The server stalls after the last event, so this short limit is what ends the third read.
  request.idle_timeout = 1s;
  auto stream = open_stream(request);
  ASSERT_TRUE(stream.has_value());
  EXPECT_EQ(stream->next().value()->data, "one");
  EXPECT_EQ(stream->next().value()->data, "two");
  const auto failed = stream->next();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), SseError::Kind::Transport);
  EXPECT_TRUE(failed.error().message().starts_with("Transport error: idle time-out")) << failed.error().message();
  // The query holds the key, and error texts must not repeat it.
  EXPECT_EQ(failed.error().message().find("secret"), std::string::npos);
  EXPECT_EQ(stream->next().error().message(), failed.error().message());
}

TEST(SseStream, AnOversizedEventFailsTheStream) {
  LoopbackServer server;
  server.get("/big", stream_chunks(server, {sse_event("small"), sse_event(std::string(200, 'x')), sse_event("late")}));
  ASSERT_TRUE(server.start());

  // With a limit of 100, the 200-byte event fails while "small" still fits.
  auto stream = open_stream(direct(server.url("/big")), 100);
  ASSERT_TRUE(stream.has_value());
  EXPECT_EQ(stream->next().value()->data, "small");
  const auto failed = stream->next();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "Parse error: event exceeds 100 bytes");
}

TEST(SseStream, EndsWithTheBodyDroppingAnUnfinishedEvent) {
  LoopbackServer server;
  server.get("/end", stream_chunks(server, {sse_event("done", "message_stop"), "data: cut off\n"}));
  ASSERT_TRUE(server.start());

  auto stream = open_stream(direct(server.url("/end")));
  ASSERT_TRUE(stream.has_value());
  const auto first = stream->next();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ((*first)->event, "message_stop");
  const auto end = stream->next();
  ASSERT_TRUE(end.has_value());
  EXPECT_FALSE(end->has_value());
  // The end is lasting: a further call gives nullopt again, not an error.
  EXPECT_FALSE(stream->next().value().has_value());
}

}  // namespace
}  // namespace zarn::platform::http
