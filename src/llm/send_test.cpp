/*
 * Drives send_with_retry against an HTTP server on the loopback interface and compares what the
 * caller gets with what the server received. The SendWithRetry fixture owns the client, server,
 * manual clock and recorded statuses; a test installs a handler, starts the server, sends a
 * request made by request() and then checks the result, statuses, log lines and requests. Backoff
 * waits run on the manual clock, so another thread has to advance it or request a stop while the
 * send blocks. Head time-outs pass in real time. The URL and duration functions are tested
 * directly, without a server.
 */
#include "llm/send.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "support/log_capture.hpp"
#include "support/loopback_server.hpp"
#include "platform/runtime/clock_test_support.hpp"

namespace zarn::llm {
namespace {

using zarn::test::LogCapture;
using namespace std::chrono_literals;
using platform::runtime::ManualClock;

// Records the statuses in the order they are reported. The callback holds `this`, so the object
// must outlive every request that uses it. Tests read `seen` without the lock, after
// send_with_retry has returned.
struct Statuses {
  std::mutex mutex;
  std::vector<RetryStatus> seen;
  RetryCallback callback() {
    return [this](const RetryStatus& status) {
      std::lock_guard lock(mutex);
      seen.push_back(status);
    };
  }
};

// Answers request i with statuses[i] (the last one repeats), bodies likewise.
void answer_in_turn(test::LoopbackServer& server, std::vector<int> statuses, std::vector<std::string> bodies,
                    std::string content_type = "application/json") {
  // The handler outlives this function and captures by value, so the count sits behind a shared
  // pointer. It is atomic because handlers run outside the test's thread.
  auto count = std::make_shared<std::atomic<std::size_t>>(0);
  server.post("/v1/messages", [=](const httplib::Request&, httplib::Response& res) {
    const auto i = count->fetch_add(1);
    // The two lists are clamped separately: with four statuses and one body, request 2 gets
    // statuses[2] and bodies[0]. Both need at least one entry, since size() - 1 of an empty list
    // wraps round to a huge index.
    res.status = statuses[std::min(i, statuses.size() - 1)];
    res.set_content(bodies[std::min(i, bodies.size() - 1)], content_type);
  });
}

// The requests it makes refer to its client, clock and statuses, so they must not outlive the
// test.
class SendWithRetry : public ::testing::Test {
 protected:
  // Tests pass only the retry settings they care about and leave the others at their defaults. The
  // clock is the manual one: a test that reaches a backoff must run fast_forward, request a stop
  // or set another clock, or the send never returns.
  SendRequest request(config::RetryConfig retry = {}) {
    return SendRequest{.client = client_,
                       .url = server_.url("/v1/messages"),
                       .label = "Anthropic",
                       .body = R"({"model":"m"})",
                       .auth = ApiKeyHeader{"x-api-key", "sk-secret"},
                       .headers = {{"anthropic-version", "2023-06-01"}},
                       .retry = retry,
                       .on_status = statuses_.callback(),
                       .clock = &clock_};
  }

  // Lets every backoff sleep on the manual clock end at once.
  std::jthread fast_forward() {
    // The returned jthread requests a stop and joins when it goes out of scope; the 20 ms limit
    // lets the loop notice that while nobody sleeps.
    return std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        // Moves time only once a sleeper is waiting, since a step taken earlier would not shorten
        // a sleep that starts later. 24 h is longer than any backoff used here.
        if (clock_.wait_for_sleepers(1, 20ms)) clock_.advance(24h);
      }
    });
  }

  platform::http::HttpClient client_;
  test::LoopbackServer server_;
  ManualClock clock_;
  Statuses statuses_;
};

// Runs on the default RetryConfig, and so pins its values: the waits are 2, 2 × 3 = 6 and 6 × 3 =
// 18 s, with three retries allowed.
TEST_F(SendWithRetry, ThreeRateLimitsThenSuccessBackOffAsConfigured) {
  answer_in_turn(server_, {429, 429, 429, 200}, {R"({"error":{"message":"slow down"}})", "ok"});
  ASSERT_TRUE(server_.start());
  LogCapture log;
  // Declared outside the block so that the end of the block joins the fast-forward thread before
  // the checks start.
  std::expected<platform::http::Response, LlmError> response = std::unexpected(LlmError::api(""));
  {
    auto forward = fast_forward();
    response = send_with_retry(request());
  }
  ASSERT_TRUE(response.has_value()) << response.error().message();
  EXPECT_EQ(response->status(), 200);
  EXPECT_EQ(response->read_all(1024)->bytes, "ok");
  EXPECT_EQ(statuses_.seen, (std::vector<RetryStatus>{{"rate limit (429)", 2.0, 1, 3},
                                                      {"rate limit (429)", 6.0, 2, 3},
                                                      {"rate limit (429)", 18.0, 3, 3}}));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "WARN zarn_llm::common: Anthropic 429 rate limit, retry 1/3 after 2.0s",
                             "WARN zarn_llm::common: Anthropic 429 rate limit, retry 2/3 after 6.0s",
                             "WARN zarn_llm::common: Anthropic 429 rate limit, retry 3/3 after 18.0s",
                         }));
  // The first request and three retries.
  EXPECT_EQ(server_.requests().size(), 4u);
}

TEST_F(SendWithRetry, TinyRealBackoffSleepsOnTheSystemClock) {
  answer_in_turn(server_, {429, 429, 429, 200}, {"", "ok"});
  ASSERT_TRUE(server_.start());
  LogCapture log;
  auto send = request({.backoff_base_secs = 0.001, .backoff_multiplier = 2.0});
  // Null selects the system clock, so this test really sleeps, for 1 + 2 + 4 = 7 ms in all.
  send.clock = nullptr;
  const auto response = send_with_retry(send);
  ASSERT_TRUE(response.has_value()) << response.error().message();
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  // The third wait is 0.001 × 2 × 2 = 0.004 s, which the log prints in ms because it is less than
  // one second.
  EXPECT_EQ(lines[2], "WARN zarn_llm::common: Anthropic 429 rate limit, retry 3/3 after 4.0ms");
  ASSERT_EQ(statuses_.seen.size(), 3u);
  EXPECT_DOUBLE_EQ(statuses_.seen[1].delay_secs, 0.002);
}

// The 429 uses one of three rate-limit retries, yet the first 503 still counts as 1 of 2. The last
// 503 finds the server-error budget spent and becomes the error, although two rate-limit retries
// are left.
TEST_F(SendWithRetry, RateLimitAndServerErrorCountersAreIndependent) {
  answer_in_turn(server_, {429, 503, 503, 503}, {"busy"}, "text/plain");
  ASSERT_TRUE(server_.start());
  LogCapture log;
  std::expected<platform::http::Response, LlmError> response = std::unexpected(LlmError::api(""));
  {
    auto forward = fast_forward();
    response = send_with_retry(request());
  }
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().message(), "API error: 503 Service Unavailable: busy");
  EXPECT_EQ(statuses_.seen, (std::vector<RetryStatus>{{"rate limit (429)", 2.0, 1, 3},
                                                      {"server error (503 Service Unavailable)", 2.0, 1, 2},
                                                      {"server error (503 Service Unavailable)", 2.0, 2, 2}}));
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "WARN zarn_llm::common: Anthropic 503 Service Unavailable server error, retry 1/2 after 2.0s");
  EXPECT_EQ(server_.requests().size(), 4u);
}

// Each row gives an answer and the exact message expected for it. They cover a JSON message, plain
// text, a message that is not a string, an empty body, which still leaves the colon and space, and
// a status without a known name. The 401 and 403 rows must also come back as Auth, the rest as
// Api.
TEST_F(SendWithRetry, FailuresWithoutRetryCarryTheStatusAndTheBodyText) {
  struct Case {
    int status;
    std::string body;
    std::string message;
  };
  const Case cases[] = {
      {400, R"({"error":{"message":"bad"}})", "API error: 400 Bad Request: bad"},
      {400, "plain words", "API error: 400 Bad Request: plain words"},
      {400, R"({"error":{"message":7}})", R"(API error: 400 Bad Request: {"error":{"message":7}})"},
      {404, "", "API error: 404 Not Found: "},
      {401, R"({"error":{"message":"invalid x-api-key"}})", "authentication error: 401 Unauthorized: invalid x-api-key"},
      {403, "forbidden", "authentication error: 403 Forbidden: forbidden"},
      {429, "slow", "API error: 429 Too Many Requests: slow"},  // with max_retries_rate_limit 0
      {599, "odd", "API error: 599 <unknown status code>: odd"},
  };
  // The handler is installed once and looks up the row through this pointer, which the loop
  // changes before each send. Being atomic, it can be read from the server's thread.
  auto current = std::make_shared<std::atomic<const Case*>>(nullptr);
  server_.post("/v1/messages", [current](const httplib::Request&, httplib::Response& res) {
    const Case* c = current->load();
    res.status = c->status;
    res.set_content(c->body, "text/plain");
  });
  ASSERT_TRUE(server_.start());
  LogCapture log;
  for (const auto& c : cases) {
    current->store(&c);
    // With both limits at zero, the 429 and 599 rows fail on their first answer like the others.
    const auto response = send_with_retry(request({.max_retries_rate_limit = 0, .max_retries_server_error = 0}));
    ASSERT_FALSE(response.has_value()) << c.status;
    EXPECT_EQ(response.error().message(), c.message);
    EXPECT_EQ(response.error().kind(),
              c.status == 401 || c.status == 403 ? LlmError::Kind::Auth : LlmError::Kind::Api);
  }
  // A failure without a retry reports no status and logs no warning; its one log entry is at debug
  // level, which this capture leaves out.
  EXPECT_TRUE(statuses_.seen.empty());
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(server_.requests().size(), std::size(cases));
}

// The 401 is final, so the debug entry written by failure is the only line expected. The checks
// look for the mask in place of the key and for the absence of the key itself.
TEST_F(SendWithRetry, AnErrorBodyEchoingTheKeyIsLoggedWithTheKeyMasked) {
  answer_in_turn(server_, {401}, {R"({"error":{"message":"bad key sk-secret"}})"});
  ASSERT_TRUE(server_.start());
  LogCapture log(/*verbose=*/true);
  ASSERT_FALSE(send_with_retry(request()).has_value());
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("bad key [redacted]"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("sk-secret"), std::string::npos) << lines[0];
}

// The server sends 1'000 bytes more than the limit. The surplus is dropped without turning the
// read into a failure, so the text holds the status and exactly kErrorBodyLimit characters.
TEST_F(SendWithRetry, ErrorBodiesAreReadOnlyUpToTheLimit) {
  answer_in_turn(server_, {400}, {std::string(kErrorBodyLimit + 1000, 'x')}, "text/plain");
  ASSERT_TRUE(server_.start());
  const auto response = send_with_retry(request());
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().text(), "400 Bad Request: " + std::string(kErrorBodyLimit, 'x'));
}

// Two attempts of 1 s each give the lower bound of 2 s. The upper bound of 8 s shows that neither
// waited for the answer held back for 10 s. No clock needs advancing, because the time-out retry
// follows without a delay.
TEST_F(SendWithRetry, AHeadHeldPastTheTimeOutIsRetriedOnceThenFails) {
  server_.post("/v1/messages", [this](const httplib::Request&, httplib::Response& res) {
    server_.pause_for(10s);
    res.set_content("late", "text/plain");
  });
  ASSERT_TRUE(server_.start());
  LogCapture log;
  const auto started = std::chrono::steady_clock::now();
  const auto response = send_with_retry(request({.request_timeout_secs = 1}));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().message(), "API error: request timed out after retry");
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 8s);
  EXPECT_EQ(statuses_.seen, (std::vector<RetryStatus>{{"timeout", 0.0, 1, 1}}));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"WARN zarn_llm::common: Anthropic request timed out after 1s, retrying once"});
  // The client has given up on both requests by now, so the test waits for the server to have seen
  // them instead of reading a count at once.
  EXPECT_TRUE(server_.wait_for_requests(2, 5s));
}

TEST_F(SendWithRetry, AnAnswerWithinTheSecondDeadlineSucceeds) {
  auto count = std::make_shared<std::atomic<int>>(0);
  server_.post("/v1/messages", [this, count](const httplib::Request&, httplib::Response& res) {
    // Holds back only the first request; the second is answered inside its own 1 s limit.
    if (count->fetch_add(1) == 0) server_.pause_for(10s);
    res.set_content("ok", "text/plain");
  });
  ASSERT_TRUE(server_.start());
  const auto response = send_with_retry(request({.request_timeout_secs = 1}));
  ASSERT_TRUE(response.has_value()) << response.error().message();
  EXPECT_EQ(statuses_.seen, (std::vector<RetryStatus>{{"timeout", 0.0, 1, 1}}));
}

// Zero means a limit that has passed at once, not the absence of one, so even a server that
// answers promptly is too late. The log shows "0ns" because format_duration returns that for
// anything not above zero.
TEST_F(SendWithRetry, ZeroTimeOutFailsAfterOneTimeOutRetry) {
  answer_in_turn(server_, {200}, {"ok"});
  ASSERT_TRUE(server_.start());
  LogCapture log;
  const auto response = send_with_retry(request({.request_timeout_secs = 0}));
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().message(), "API error: request timed out after retry");
  EXPECT_EQ(statuses_.seen.size(), 1u);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"WARN zarn_llm::common: Anthropic request timed out after 0ns, retrying once"});
}

// The first send relies on the key header and the default Content-Type. The second swaps in a
// bearer token, brings its own Content-Type and repeats a header name.
TEST_F(SendWithRetry, SendsAuthenticationHeadersAndBodyAsGiven) {
  answer_in_turn(server_, {200}, {"ok"});
  ASSERT_TRUE(server_.start());
  ASSERT_TRUE(send_with_retry(request()).has_value());
  auto bearer = request();
  bearer.auth = BearerToken{"tok-1"};
  bearer.headers.push_back({"Content-Type", "application/json; charset=utf-8"});
  bearer.headers.push_back({"x-extra", "a"});
  bearer.headers.push_back({"x-extra", "b"});
  ASSERT_TRUE(send_with_retry(bearer).has_value());

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/v1/messages");
  EXPECT_EQ(requests[0].body, R"({"model":"m"})");
  EXPECT_EQ(requests[0].header("x-api-key"), "sk-secret");
  EXPECT_EQ(requests[0].header("anthropic-version"), "2023-06-01");
  // Comparing the full list of values also proves that the header was sent only once.
  EXPECT_EQ(requests[0].header_values("Content-Type"), std::vector<std::string>{"application/json"});
  EXPECT_FALSE(requests[0].header("Authorization").has_value());
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(requests[1].header_values("Content-Type"), std::vector<std::string>{"application/json; charset=utf-8"});
  // Repeated names are neither merged nor reordered.
  EXPECT_EQ(requests[1].header_values("x-extra"), (std::vector<std::string>{"a", "b"}));
}

TEST_F(SendWithRetry, ARefusedConnectionIsANetworkErrorWithoutTheQuery) {
  ASSERT_TRUE(server_.start());
  const auto url = server_.url("/v1/models:stream?key=AIzaSECRET&alt=sse");
  // Stopping the server after the URL is made leaves an address where nothing listens, so the
  // connection is refused.
  server_.stop();
  auto send = request();
  send.url = url;
  const auto response = send_with_retry(send);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind(), LlmError::Kind::Network);
  EXPECT_TRUE(response.error().message().starts_with("network error: ")) << response.error().message();
  EXPECT_EQ(response.error().message().find("SECRET"), std::string::npos) << response.error().message();
  EXPECT_EQ(response.error().message().find("sk-secret"), std::string::npos);
  // Only head time-outs are retried among transport errors, so no status is reported.
  EXPECT_TRUE(statuses_.seen.empty());
}

TEST_F(SendWithRetry, AQueryKeyTravelsInTheQueryOnlyAndIsMaskedInErrors) {
  answer_in_turn(server_, {200, 400}, {"ok", R"({"error":{"message":"API key AIza+secret/1 not valid"}})"});
  ASSERT_TRUE(server_.start());
  auto send = request();
  send.auth = QueryKey{"key", "AIza+secret/1"};
  send.url += "?alt=sse";
  ASSERT_TRUE(send_with_retry(send).has_value());
  // Starts after the successful send, so it captures only what the failing one logs.
  LogCapture log(/*verbose=*/true);
  const auto failed = send_with_retry(send);
  ASSERT_FALSE(failed.has_value());
  // The step masks its own log; the error text is masked where it leaves chat.
  EXPECT_EQ(mask_secret(failed.error(), secret_of(send.auth)).message(),
            "API error: 400 Bad Request: API key [redacted] not valid");
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The URL already has a query, so the key is joined with '&'. Its '+' and '/' are
  // percent-encoded, as a bare '+' in a query is often read as a space.
  EXPECT_EQ(requests[0].target, "/v1/messages?alt=sse&key=AIza%2Bsecret%2F1");
  EXPECT_FALSE(requests[0].header("Authorization").has_value());
  EXPECT_FALSE(requests[0].header("x-api-key").has_value());
  EXPECT_EQ(requests[0].header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(requests[0].body, R"({"model":"m"})");
}

// The rows cover a URL without a query, one with a query, one ending in '?' or '&', where no
// second separator may appear, and one with a fragment, which has to stay last.
TEST(UrlWithQueryKey, JoinsTheQueryWhereverItStands) {
  const Authentication key = QueryKey{"key", "k 1"};
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://h/p", "https://h/p?key=k%201"},
      {"https://h/p?alt=sse", "https://h/p?alt=sse&key=k%201"},
      {"https://h/p?", "https://h/p?key=k%201"},
      {"https://h/p?a=1&", "https://h/p?a=1&key=k%201"},
      {"https://h/p#frag", "https://h/p?key=k%201#frag"},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(url_with_query_key(url, key), expected) << url;
  EXPECT_EQ(url_with_query_key("https://h/p", BearerToken{"t"}), "https://h/p");
  // secret_of returns the key as given, not percent-encoded, which is the form to look for in a
  // body that echoes it.
  EXPECT_EQ(secret_of(key), "k 1");
}

TEST_F(SendWithRetry, AStopRequestEndsTheBackoffWait) {
  answer_in_turn(server_, {429}, {""});
  ASSERT_TRUE(server_.start());
  std::stop_source stop;
  auto send = request();
  send.stop = stop.get_token();
  // Waits for the backoff to begin, so that the stop hits the wait and not the request before it.
  // Nothing advances the clock, which leaves the stop as the only way out. Declared after `stop`,
  // the thread is joined before that is destroyed.
  std::jthread canceller([&] {
    if (clock_.wait_for_sleepers(1, 10s)) stop.request_stop();
  });
  const auto response = send_with_retry(send);
  ASSERT_FALSE(response.has_value());
  // The status is reported before the wait, so it is there even though the retry never went out.
  EXPECT_EQ(statuses_.seen.size(), 1u);
  EXPECT_EQ(server_.requests().size(), 1u);
}

// 250 ms stays in ms because it is less than one second, while 1'500 ms moves up to s. Whole
// values carry no decimal point.
TEST(FormatDuration, LargestUnitWithAtLeastOne) {
  EXPECT_EQ(format_duration(60s), "60s");
  EXPECT_EQ(format_duration(1500ms), "1.5s");
  EXPECT_EQ(format_duration(250ms), "250ms");
  EXPECT_EQ(format_duration(1001us), "1.001ms");
  EXPECT_EQ(format_duration(1500ns), "1.5µs");
  EXPECT_EQ(format_duration(999ns), "999ns");
  EXPECT_EQ(format_duration(0ns), "0ns");
}

// 1'250 ms lies exactly between two tenths and goes up, 1'249 ms goes down. For 999'950 µs the
// tenth rounds from 9 to 10 and carries into the whole part; the unit was chosen before rounding,
// so the result is "1000.0ms" and not "1.0s".
TEST(FormatDuration, OneDecimalRoundsHalfUp) {
  EXPECT_EQ(format_duration_one_decimal(2s), "2.0s");
  EXPECT_EQ(format_duration_one_decimal(18s), "18.0s");
  EXPECT_EQ(format_duration_one_decimal(500ms), "500.0ms");
  EXPECT_EQ(format_duration_one_decimal(1250ms), "1.3s");
  EXPECT_EQ(format_duration_one_decimal(1249ms), "1.2s");
  EXPECT_EQ(format_duration_one_decimal(999'950us), "1000.0ms");
  EXPECT_EQ(format_duration_one_decimal(1us), "1.0µs");
  EXPECT_EQ(format_duration_one_decimal(7ns), "7.0ns");
}

}  // namespace
}  // namespace zarn::llm
