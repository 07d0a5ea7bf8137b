/*
 * Drives HttpClient over real loopback connections and checks what callers observe: streaming,
 * time-outs, cancellation, decoding, flow control, redirects and errors. Except in the
 * refused-connection test, each test registers its routes, starts a LoopbackServer, then sends a
 * request whose URL comes from that server. A send yields either an HttpError or a Response whose
 * body is then pulled by next_chunk, read_all or an SseStream. Where timing matters, Signal and
 * atomic objects link the handler's thread to the client's, and they must outlive the server that
 * uses them. What the server recorded is compared afterwards, to check what was really sent.
 */
#include "platform/http/client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/http/client_test_support.hpp"
#include "platform/http/sse_stream.hpp"
#include "support/compression.hpp"
#include "support/streaming.hpp"
#include "support/support.hpp"

namespace zarn::platform::http {
namespace {

using namespace std::chrono_literals;
using testing::direct;
using zarn::test::LoopbackServer;
using zarn::test::Signal;
using zarn::test::sse_event;
using zarn::test::stream_chunks;
using zarn::test::StreamOptions;
using Clock = std::chrono::steady_clock;

// Drains the rest of the body, up to 64 MiB. A failed read records a non-fatal failure and gives
// an empty string, so the caller's own comparison still runs. The streamed message is evaluated
// only when the expectation fails, so error() is not reached on a successful read.
std::string read_body(Response& response) {
  auto body = response.read_all(64 * 1024 * 1024);
  EXPECT_TRUE(body.has_value()) << body.error().message();
  return body ? body->bytes : std::string();
}

// Proves streaming by a handshake: the server withholds event 4 until the client has read event 0.
// A client that collected the whole body first could not raise the signal in time.
TEST(HttpClientStreaming, EventsArriveBeforeTheServerSendsTheLast) {
  // Declared before the server, which must stop before what its handlers touch goes.
  Signal client_has_first;
  // Atomic because the server's side writes it while the test thread reads it.
  std::atomic<bool> last_sent{false};
  LoopbackServer server;
  std::vector<std::string> events;
  for (int i = 0; i < 5; ++i) events.push_back(sse_event("{\"n\":" + std::to_string(i) + "}", "delta"));
  StreamOptions options;
  options.interval = 50ms;
  // The index counts from zero, so with five events the condition holds at index 4, the last one.
  options.before_chunk = [&](std::size_t index) {
    if (index + 1 == 5) {
      // Held back until the client has shown it read the first one (bounded, so a client that
      // buffers the body fails the test instead of hanging it).
      client_has_first.wait_for(10s);
      // Set whether the wait was signalled or ran out, so a client that got its first event only
      // after the 10 s bound finds this true and fails.
      last_sent = true;
    }
  };
  server.get("/stream", stream_chunks(server, events, options));
  ASSERT_TRUE(server.start());

  // The temporary client is destroyed at the end of this statement, so the Response must stay
  // readable without it. The same holds wherever these tests call HttpClient().send.
  auto response = HttpClient().send(direct(server.url("/stream")));
  ASSERT_TRUE(response.has_value()) << response.error().message();
  EXPECT_EQ(response->status(), 200);
  // The upper-case name also checks that header lookup ignores case.
  EXPECT_EQ(response->header("CONTENT-TYPE"), "text/event-stream");
  SseStream stream(std::move(*response));

  // Two layers to test: the outer one is empty on failure, the inner one is empty when the stream
  // has ended normally.
  auto first = stream.next();
  ASSERT_TRUE(first.has_value() && first->has_value());
  // Has to come before raise() below; once the signal is up, the server may set the flag at any
  // moment.
  EXPECT_FALSE(last_sent.load()) << "the first event only came with the last";
  EXPECT_EQ((*first)->event, "delta");
  EXPECT_EQ((*first)->data, "{\"n\":0}");
  client_has_first.raise();

  // Starts at 1 because event 0 is already consumed. The count doubles as the number expected in
  // the next payload, so a lost or reordered event shows up at once.
  int count = 1;
  for (;;) {
    auto next = stream.next();
    ASSERT_TRUE(next.has_value()) << next.error().message();
    if (!*next) break;
    EXPECT_EQ((*next)->data, "{\"n\":" + std::to_string(count) + "}");
    ++count;
  }
  // Catches a stream that ends cleanly but too soon: after three events, say, each payload check
  // would have passed and count would be 3.
  EXPECT_EQ(count, 5);
}

TEST(HttpClientTimeouts, HeadTimeoutFiresWhileTheServerHoldsItsHead) {
  LoopbackServer server;
  server.get("/slow", [&](const auto&, auto& res) {
    // The handler sets its content only after this pause, so no head goes out while the client is
    // waiting.
    server.pause_for(10s);
    res.set_content("late", "text/plain");
  });
  ASSERT_TRUE(server.start());

  Request request = direct(server.url("/slow"));
  request.head_timeout = 300ms;
  const auto start = Clock::now();
  const auto response = HttpClient().send(request);
  const auto elapsed = Clock::now() - start;
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind(), ErrorKind::Timeout);
  EXPECT_TRUE(response.error().is_timeout(TimeoutKind::Head));
  EXPECT_NE(response.error().message().find("head time-out"), std::string::npos) << response.error().message();
  // The message has to name the configured limit, not just the kind of time-out.
  EXPECT_NE(response.error().message().find("300ms"), std::string::npos) << response.error().message();
  // The lower bound rules out expiry before the limit. The upper one lies well under the handler's
  // 10 s pause, so a late answer cannot pass for a time-out.
  EXPECT_GE(elapsed, 300ms);
  EXPECT_LT(elapsed, 5s);
}

TEST(HttpClientTimeouts, ZeroHeadTimeoutAlwaysExpires) {
  LoopbackServer server;
  server.get("/fast", [](const auto&, auto& res) { res.set_content("x", "text/plain"); });
  ASSERT_TRUE(server.start());
  Request request = direct(server.url("/fast"));
  // Zero means a limit that has already run out. libcurl's own time-out options read 0 as "no
  // limit", so the value cannot simply be handed through to them.
  request.head_timeout = 0ms;
  const auto response = HttpClient().send(request);
  ASSERT_FALSE(response.has_value());
  EXPECT_TRUE(response.error().is_timeout(TimeoutKind::Head));
}

TEST(HttpClientTimeouts, HeadTimeoutDoesNotCoverTheBody) {
  LoopbackServer server;
  StreamOptions options;
  options.interval = 2500ms;  // the body outlasts the head time-out
  server.get("/body", stream_chunks(server, {"head and a start, ", "then the rest"}, options));
  ASSERT_TRUE(server.start());

  Request request = direct(server.url("/body"));
  // Shorter than the 2.5 s interval between the two chunks: a head limit still running after the
  // head arrived would break the read below.
  request.head_timeout = 2s;
  auto response = HttpClient().send(request);
  ASSERT_TRUE(response.has_value()) << response.error().message();
  EXPECT_EQ(read_body(*response), "head and a start, then the rest");
}

TEST(HttpClientTimeouts, IdleTimeoutFiresWhenTheStreamStalls) {
  LoopbackServer server;
  StreamOptions options;
  // Keeps the response open after its only chunk, so the client sees silence rather than an end of
  // body.
  options.stall_at_end = true;
  server.get("/stall", stream_chunks(server, {sse_event("first")}, options));
  ASSERT_TRUE(server.start());

  Request request = direct(server.url("/stall"));
  request.idle_timeout = 1s;
  auto response = HttpClient().send(request);
  ASSERT_TRUE(response.has_value()) << response.error().message();
  const auto chunk = response->next_chunk();
  ASSERT_TRUE(chunk.has_value() && chunk->has_value());
  EXPECT_EQ(**chunk, sse_event("first"));

  // Nothing more arrives, so this read must fail after the idle limit. Returning an empty optional
  // would wrongly report a complete body.
  const auto stalled = response->next_chunk();
  ASSERT_FALSE(stalled.has_value());
  EXPECT_TRUE(stalled.error().is_timeout(TimeoutKind::Idle));
  EXPECT_NE(stalled.error().message().find("idle time-out"), std::string::npos) << stalled.error().message();
  // The failure sticks.
  EXPECT_FALSE(response->next_chunk().has_value());
}

TEST(HttpClientTimeouts, TotalTimeoutCoversTheBody) {
  LoopbackServer server;
  StreamOptions options;
  options.stall_at_end = true;
  server.get("/stall", stream_chunks(server, {"x"}, options));
  ASSERT_TRUE(server.start());

  Request request = direct(server.url("/stall"));
  // Long enough for the head and the first byte to arrive, so send succeeds and the limit expires
  // during the body.
  request.total_timeout = 1500ms;
  auto response = HttpClient().send(request);
  ASSERT_TRUE(response.has_value()) << response.error().message();
  // The single byte "x" stays under the 1024 limit, so read_all keeps waiting until the total
  // limit ends it. The result must be an error, not the partial body.
  auto body = response->read_all(1024);
  ASSERT_FALSE(body.has_value());
  EXPECT_TRUE(body.error().is_timeout(TimeoutKind::Total));
  EXPECT_NE(body.error().message().find("total time-out"), std::string::npos);
}

// The two stages in which a client can be blocked: inside send, before any head, and inside
// next_chunk, with the head already received.
enum class CancelPoint { WaitingForHead, ReadingBody };

class HttpClientCancel : public ::testing::TestWithParam<CancelPoint> {};

// A second thread waits until the client has reached the chosen stage, notes the time and requests
// a stop. The test thread notes when its blocked call returned and compares the two.
TEST_P(HttpClientCancel, StopFromAnotherThreadEndsTheTransferWithin100ms) {
  Signal handler_entered;
  LoopbackServer server;
  server.get("/hold", [&](const auto&, auto& res) {
    handler_entered.raise();
    server.pause_for(30s);
    res.set_content("late", "text/plain");
  });
  StreamOptions stall;
  stall.stall_at_end = true;
  server.get("/stall", stream_chunks(server, {"first"}, stall));
  ASSERT_TRUE(server.start());

  std::stop_source stop;
  Signal client_waiting;
  // Clock ticks at the moment of the request; 0 stands for "never requested" and is ruled out
  // before the subtraction below.
  std::atomic<Clock::rep> stop_requested_at{0};
  // Declared after the signals and the stop source it captures, so it is joined before they are
  // destroyed, also when an assertion returns early.
  std::jthread canceller([&] {
    // Entering the /hold handler proves that the request reached the server and the client awaits
    // its head. For the body case the client itself signals, just before its blocking read.
    const Signal& ready = GetParam() == CancelPoint::WaitingForHead ? handler_entered : client_waiting;
    if (!ready.wait_for(10s)) return;
    std::this_thread::sleep_for(50ms);  // lets the client settle into its poll
    // Stored before the stop is requested. The other way round, the client could return and read
    // 0, or a time later than the real request.
    stop_requested_at = Clock::now().time_since_epoch().count();
    stop.request_stop();
  });

  Request request = direct(server.url(GetParam() == CancelPoint::WaitingForHead ? "/hold" : "/stall"));
  request.stop = stop.get_token();
  std::optional<HttpError> error;
  auto response = HttpClient().send(request);
  if (!response) {
    error = response.error();
  } else {
    // Takes the one chunk the server sends, so that the next read has nothing to return and must
    // block.
    ASSERT_TRUE(response->next_chunk().has_value());  // "first"
    client_waiting.raise();
    auto chunk = response->next_chunk();
    ASSERT_FALSE(chunk.has_value());
    error = chunk.error();
  }
  const auto ended_at = Clock::now();
  // The dereference relies on both branches having set error; an assertion that fails in the
  // second branch leaves the test before this line.
  ASSERT_EQ(error->kind(), ErrorKind::Cancelled) << error->message();
  ASSERT_NE(stop_requested_at.load(), 0);
  // Rebuilds a time point from the stored ticks; both ends come from the same steady clock, so the
  // difference is not disturbed by changes to the system time.
  const auto took = ended_at - Clock::time_point(Clock::duration(stop_requested_at.load()));
  EXPECT_LT(took, 100ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

INSTANTIATE_TEST_SUITE_P(Points, HttpClientCancel,
                         ::testing::Values(CancelPoint::WaitingForHead, CancelPoint::ReadingBody),
                         [](const auto& test) {
                           return test.param == CancelPoint::WaitingForHead ? "waiting_for_head" : "reading_body";
                         });

// Can share its suite name with the parameterised fixture because those tests are registered under
// the prefixed name "Points/HttpClientCancel".
TEST(HttpClientCancel, AStopRequestedBeforeSendingSendsNothing) {
  LoopbackServer server;
  server.get("/", [](const auto&, auto& res) { res.set_content("x", "text/plain"); });
  ASSERT_TRUE(server.start());
  std::stop_source stop;
  stop.request_stop();
  Request request = direct(server.url("/"));
  request.stop = stop.get_token();
  const auto response = HttpClient().send(request);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind(), ErrorKind::Cancelled);
  // The error alone would not show that the network was left untouched; the empty record does.
  EXPECT_TRUE(server.requests().empty());
}

// The name serves three times: as the Content-Encoding sent, as the text sought in Accept-Encoding
// and as the test's suffix. GoogleTest therefore limits it to letters, digits and underscores.
struct EncodingCase {
  const char* name;
  std::string (*encode)(std::string_view);
};

class HttpClientCompression : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(HttpClientCompression, CompressedBodiesArriveDecoded) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + " of a compressible body\n";
  const std::string encoded = GetParam().encode(text);
  ASSERT_LT(encoded.size(), text.size() + 1024);
  LoopbackServer server;
  server.get("/packed", [&](const auto&, auto& res) {
    res.set_header("Content-Encoding", GetParam().name);
    // A type that httplib would not compress again on its own.
    res.set_content(encoded, "application/octet-stream");
  });
  ASSERT_TRUE(server.start());

  auto response = HttpClient().send(direct(server.url("/packed")));
  ASSERT_TRUE(response.has_value()) << response.error().message();
  // The caller gets the original text, with no sign of the encoding in the bytes.
  EXPECT_EQ(read_body(*response), text);
  const auto accepted = server.requests().at(0).header("Accept-Encoding");
  ASSERT_TRUE(accepted.has_value());
  // A substring search, since the header lists several encodings in one value.
  EXPECT_NE(accepted->find(GetParam().name), std::string::npos) << *accepted;
}

INSTANTIATE_TEST_SUITE_P(Encodings, HttpClientCompression,
                         ::testing::Values(EncodingCase{"gzip", &zarn::test::gzip},
                                           EncodingCase{"deflate", &zarn::test::deflate},
                                           EncodingCase{"br", &zarn::test::brotli}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(HttpClientCompression, OffersNoEncodingWhenAskedNotTo) {
  LoopbackServer server;
  server.get("/", [](const auto&, auto& res) { res.set_content("plain", "text/plain"); });
  ASSERT_TRUE(server.start());
  Request request = direct(server.url("/"));
  request.accept_compressed = false;
  auto response = HttpClient().send(request);
  ASSERT_TRUE(response.has_value()) << response.error().message();
  EXPECT_EQ(read_body(*response), "plain");
  // The header must be missing altogether, not present with an empty value.
  EXPECT_FALSE(server.requests().at(0).header("Accept-Encoding").has_value());
}

TEST(HttpClientBody, FlowControlBoundsWhatIsBuffered) {
  // A body far above the buffer limit, arriving faster than it is read; the pattern shows any
  // bytes lost or repeated around a pause.
  std::string body(16 * 1024 * 1024, '\0');
  // 251 is prime and shares no factor with power-of-two block sizes, so a lost block shifts the
  // pattern. Dropping 16384 bytes moves it by 16384 % 251 = 69 places, which the final comparison
  // detects.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i % 251);
  LoopbackServer server;
  server.get("/large", [&](const auto&, auto& res) { res.set_content(body, "application/octet-stream"); });
  ASSERT_TRUE(server.start());

  Request request = direct(server.url("/large"));
  // One sixty-fourth of the 16 MiB body, so the transfer has to pause and resume many times.
  request.buffer_limit = 256 * 1024;
  auto response = HttpClient().send(request);
  ASSERT_TRUE(response.has_value()) << response.error().message();
  // Let the server fill every buffer on the way before the first read.
  std::this_thread::sleep_for(100ms);
  // Read both ways by turns: as new strings, and into one whose room goes back to the transfer.
  std::string received;
  std::string into;
  // Largest chunk from either form of read. The bound checked at the end is 262144 + 16384 =
  // 278528 bytes.
  std::size_t largest = 0;
  // The flag flips in the loop header, so the continue below still switches to the other form. The
  // first read returns a new string, the second fills `into`, and the end of the body may turn up
  // in either.
  for (bool reuse = false;; reuse = !reuse) {
    if (reuse) {
      auto more = response->next_chunk(into);
      ASSERT_TRUE(more.has_value()) << more.error().message();
      if (!*more) break;
      largest = std::max(largest, into.size());
      // Copied out before the next round, because a later call takes the string back and
      // overwrites it.
      received += into;
      continue;
    }
    auto chunk = response->next_chunk();
    ASSERT_TRUE(chunk.has_value()) << chunk.error().message();
    if (!*chunk) break;
    largest = std::max(largest, (*chunk)->size());
    received += **chunk;
  }
  // Compared as a plain bool, so a mismatch prints the received size instead of two 16 MiB
  // strings.
  EXPECT_TRUE(received == body) << "received " << received.size() << " bytes";
  // libcurl hands at most 16 KiB to one write call; the buffer takes one more once full.
  EXPECT_LE(largest, request.buffer_limit + 16 * 1024);
}

// One read_all limit applied to a body of 1000 bytes, with the size it should return and whether
// it should report a cut.
struct LimitCase {
  std::size_t limit;
  std::size_t expected_size;
  bool truncated;
};

class HttpClientReadAll : public ::testing::TestWithParam<LimitCase> {};

TEST_P(HttpClientReadAll, CutsAtTheLimit) {
  // Ten runs of 100 equal letters, 'a' to 'j'. A limit of 150 falls inside the second chunk and
  // must give 100 times 'a' and 50 times 'b'.
  std::vector<std::string> chunks;
  std::string whole;
  for (int i = 0; i < 10; ++i) {
    chunks.push_back(std::string(100, static_cast<char>('a' + i)));
    whole += chunks.back();
  }
  LoopbackServer server;
  server.get("/thousand", stream_chunks(server, chunks, {.interval = 1ms, .content_type = "application/octet-stream"}));
  ASSERT_TRUE(server.start());

  auto response = HttpClient().send(direct(server.url("/thousand")));
  ASSERT_TRUE(response.has_value()) << response.error().message();
  const auto body = response->read_all(GetParam().limit);
  ASSERT_TRUE(body.has_value()) << body.error().message();
  EXPECT_EQ(body->bytes, whole.substr(0, GetParam().expected_size));
  EXPECT_EQ(body->truncated, GetParam().truncated);
  // Even after a cut, the response counts as finished: the next read succeeds with an empty
  // optional and does not deliver the bytes beyond the limit.
  const auto after = response->next_chunk();
  ASSERT_TRUE(after.has_value());
  EXPECT_FALSE(after->has_value());
}

// 999, 1000 and 1001 surround the exact size: a limit equal to the body is not a cut, although it
// is reached. A limit of 0 returns nothing, yet reports that something was left out.
INSTANTIATE_TEST_SUITE_P(Limits, HttpClientReadAll,
                         ::testing::Values(LimitCase{0, 0, true}, LimitCase{150, 150, true},
                                           LimitCase{999, 999, true}, LimitCase{1000, 1000, false},
                                           LimitCase{1001, 1000, false}));

TEST(HttpClientRequest, SendsMethodHeadersAndBodyAsGiven) {
  LoopbackServer server;
  auto echo = [](const httplib::Request& req, httplib::Response& res) { res.set_content(req.method, "text/plain"); };
  server.post("/echo", echo);
  server.put("/echo", echo);
  server.del("/echo", echo);
  server.get("/echo", echo);
  ASSERT_TRUE(server.start());

  struct Case {
    const char* method;
    const char* body;
  };
  const Case cases[] = {{"POST", "{\"a\":1}"}, {"PUT", "put body"}, {"DELETE", ""}, {"GET", ""}};
  for (const auto& c : cases) {
    Request request = direct(server.url("/echo?x=1"));
    request.method = c.method;
    request.body = c.body;
    // The repeated name must travel as two separate values in this order, neither merged nor
    // replaced by the last.
    request.headers = {{"Content-Type", "application/json"}, {"X-Dup", "first"}, {"X-Dup", "second"}};
    auto response = HttpClient(ClientOptions{.user_agent = "zarn-test/1"}).send(request);
    ASSERT_TRUE(response.has_value()) << c.method << ": " << response.error().message();
    EXPECT_EQ(read_body(*response), c.method);
  }
  // The requests ran one after another, so entry i of the record belongs to cases[i].
  const auto recorded = server.requests();
  ASSERT_EQ(recorded.size(), std::size(cases));
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    EXPECT_EQ(recorded[i].method, cases[i].method);
    EXPECT_EQ(recorded[i].body, cases[i].body);
    EXPECT_EQ(recorded[i].target, "/echo?x=1");
    EXPECT_EQ(recorded[i].header_values("x-dup"), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(recorded[i].header("Content-Type"), "application/json");
    EXPECT_EQ(recorded[i].header("User-Agent"), "zarn-test/1");
    // Holds for the cases with a body as well as those without one.
    EXPECT_FALSE(recorded[i].header("Expect").has_value());
  }
}

TEST(HttpClientRequest, ALargeBodyIsSentWithoutWaitingForContinue) {
  LoopbackServer server;
  server.post("/big", [](const auto& req, auto& res) { res.set_content(std::to_string(req.body.size()), "text/plain"); });
  ASSERT_TRUE(server.start());
  Request request = direct(server.url("/big"));
  request.method = "POST";
  // Large enough that libcurl would by default announce the upload with "Expect: 100-continue"
  // over HTTP/1.1 and pause for the server's answer.
  request.body = std::string(3 * 1024 * 1024, 'b');
  auto response = HttpClient().send(request);
  ASSERT_TRUE(response.has_value()) << response.error().message();
  EXPECT_EQ(response->status(), 200);
  EXPECT_EQ(read_body(*response), std::to_string(request.body.size()));
  // No form type made up by libcurl.
  EXPECT_FALSE(server.requests().at(0).header("Content-Type").has_value());
}

TEST(HttpClientRequest, ReturnsErrorStatusesWithTheirBodies) {
  LoopbackServer server;
  server.get("/missing", [](const auto&, auto& res) {
    res.status = 404;
    res.set_content("{\"error\":{\"message\":\"no\"}}", "application/json");
  });
  ASSERT_TRUE(server.start());
  auto response = HttpClient().send(direct(server.url("/missing")));
  // An HTTP error status still counts as a successful send; the caller has to look at status(),
  // and the body stays readable.
  ASSERT_TRUE(response.has_value()) << response.error().message();
  EXPECT_EQ(response->status(), 404);
  EXPECT_EQ(read_body(*response), "{\"error\":{\"message\":\"no\"}}");
}

TEST(HttpClientRedirects, ReturnedAsTheyAreUnlessAskedToFollow) {
  LoopbackServer server;
  server.get("/from", [](const auto&, auto& res) {
    res.set_redirect("/to", 302);
    res.set_content("redirect body", "text/plain");
  });
  server.get("/to", [](const auto&, auto& res) { res.set_content("arrived", "text/plain"); });
  ASSERT_TRUE(server.start());

  // With max_redirects left at its default, the 302 itself comes back, with its Location header
  // and the URL that was asked for.
  auto kept = HttpClient().send(direct(server.url("/from")));
  ASSERT_TRUE(kept.has_value()) << kept.error().message();
  EXPECT_EQ(kept->status(), 302);
  EXPECT_EQ(kept->header("location"), "/to");
  EXPECT_EQ(kept->url(), server.url("/from"));

  Request follow = direct(server.url("/from"));
  follow.max_redirects = 3;
  auto followed = HttpClient().send(follow);
  ASSERT_TRUE(followed.has_value()) << followed.error().message();
  EXPECT_EQ(followed->status(), 200);
  EXPECT_EQ(followed->url(), server.url("/to"));
  // The headers describe the final response alone; the Location of the first hop must not linger.
  // The same goes for the body: "redirect body" may not precede "arrived".
  EXPECT_FALSE(followed->header("location").has_value());
  EXPECT_EQ(read_body(*followed), "arrived");
}

TEST(HttpClientRedirects, TooManyRedirectsIsAnError) {
  LoopbackServer server;
  server.get("/loop", [](const auto&, auto& res) { res.set_redirect("/loop", 302); });
  ASSERT_TRUE(server.start());
  Request request = direct(server.url("/loop"));
  // The route redirects to itself, so the third redirect exceeds the limit. The outcome is a
  // Protocol error, not the last 302 handed back.
  request.max_redirects = 2;
  const auto response = HttpClient().send(request);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind(), ErrorKind::Protocol);
}

TEST(HttpClientThreads, ConcurrentTransfersFromSeveralThreads) {
  LoopbackServer server;
  std::vector<std::string> events;
  for (int i = 0; i < 20; ++i) events.push_back(sse_event("event " + std::to_string(i)));
  server.get("/stream", stream_chunks(server, events, {.interval = 1ms}));
  ASSERT_TRUE(server.start());
  std::string expected;
  for (const auto& e : events) expected += e;

  const HttpClient client;  // one client shared by every thread
  constexpr int kThreads = 4;
  constexpr int kRequestsEach = 3;
  // Threads count full successes instead of asserting. A failed send, a failed read or a wrong
  // body each leaves the total short of 4 * 3 = 12.
  std::atomic<int> good{0};
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int r = 0; r < kRequestsEach; ++r) {
        auto response = client.send(direct(server.url("/stream")));
        if (!response) continue;
        auto body = response->read_all(1 << 20);
        if (body && body->bytes == expected) ++good;
      }
    });
  }
  // Destroying the jthreads joins them, so the counter is final before it is read.
  threads.clear();
  EXPECT_EQ(good.load(), kThreads * kRequestsEach);
}

TEST(HttpClientThreads, AResponseIsReadOnAnotherThread) {
  LoopbackServer server;
  server.get("/stream", stream_chunks(server, {"one ", "two ", "three"}, {.interval = 5ms}));
  ASSERT_TRUE(server.start());
  auto response = HttpClient().send(direct(server.url("/stream")));
  ASSERT_TRUE(response.has_value()) << response.error().message();

  std::string body;
  // The response moves into the closure, which is mutable because read_all changes the response it
  // reads from.
  std::jthread reader([&, moved = std::move(*response)]() mutable {
    auto all = moved.read_all(1024);
    if (all) body = all->bytes;
  });
  // Joining first makes the reader's write to body visible here and ends any concurrent access to
  // it.
  reader.join();
  EXPECT_EQ(body, "one two three");
}

TEST(HttpClientBody, DroppingAResponseAbandonsTheTransfer) {
  Signal stream_ended;
  LoopbackServer server;
  server.get("/endless", [&](const auto&, auto& res) {
    res.set_chunked_content_provider("application/octet-stream", [&](std::size_t, httplib::DataSink& sink) {
      const std::string piece(1024, 'z');
      // Writes 1 KiB about every 5 ms until the sink is no longer writable, a write fails or
      // pause_for returns false.
      while (sink.is_writable() && sink.write(piece.data(), piece.size()) && server.pause_for(5ms)) {
      }
      stream_ended.raise();
      // Returning false tells httplib to give up the response rather than ask for more data.
      return false;
    });
  });
  ASSERT_TRUE(server.start());

  {
    auto response = HttpClient().send(direct(server.url("/endless")));
    ASSERT_TRUE(response.has_value()) << response.error().message();
    ASSERT_TRUE(response->next_chunk().has_value());
    const auto start = Clock::now();
    // Replacing the value with an error destroys the Response at a point that can be timed. The
    // bound shows that dropping it does not wait for a body that never ends.
    response = std::unexpected(HttpError(ErrorKind::Other, "dropped"));
    EXPECT_LT(Clock::now() - start, 1s);
  }
  // The server's writes fail once the connection is gone; it does not wait for a stop.
  EXPECT_TRUE(stream_ended.wait_for(10s));
}

TEST(HttpClientErrors, ConnectionRefusedIsAConnectError) {
  // Relies on nothing listening on loopback port 1, so the connection is refused without needing a
  // server.
  const auto response = HttpClient().send(direct("http://127.0.0.1:1/nothing"));
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind(), ErrorKind::Connect);
  EXPECT_NE(response.error().message().find("http://127.0.0.1:1/nothing"), std::string::npos)
      << response.error().message();
}

}  // namespace
}  // namespace zarn::platform::http
