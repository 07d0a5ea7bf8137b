/*
 * Drives the MCP client through connect_stdio and connect_http against small peers and checks its
 * results, its error texts and, over HTTP, the requests the server recorded. Stdio tests start a
 * python3 or sh child that plays the server; HTTP tests register handlers on a loopback server,
 * start it and then connect. Once the handshake has succeeded, calls go through the client handle
 * or an McpTool, and tool_response_from_result turns their results into text. Time limits are 60
 * seconds where an answer is due and one second where a test wants to see the limit run out. The
 * event id tracker needs no peer and is fed strings directly.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/loopback_server.hpp"
#include "tools/mcp/client.hpp"
#include "tools/mcp/handler.hpp"
#include "tools/mcp/last_event_id.hpp"
#include "tools/mcp/mcp_peers_test_support.hpp"

namespace zarn::tools::mcp {
namespace {

using namespace std::chrono_literals;
using testing::kShortLimit;
using testing::patient_options;
using testing::scripted_args;

// A failed connect is recorded with EXPECT, because ASSERT cannot be used in a function that
// returns a value. The test then gets a null handle, so callers must ASSERT_TRUE(client) before
// they use it.
McpClientHandle scripted(const std::string& mode = "normal", const ConnectOptions& options = patient_options()) {
  auto client = connect_stdio("python3", scripted_args(mode), {}, options);
  EXPECT_TRUE(client) << (client ? "" : client.error());
  return client ? *client : nullptr;
}

// Options whose calls time out after kShortLimit, for a call the server never answers.
ConnectOptions short_calls() {
  // The handshake keeps its 60 seconds, so a slow start of the server does not fail a test that is
  // about the one-second call limit.
  ConnectOptions options = patient_options();
  options.timeouts.call = kShortLimit;
  return options;
}

// Folds both outcomes into one string so that a test needs one comparison. "failed: " marks a
// request that got no usable result; a result in which the tool itself reports an error comes back
// as plain text, since the error flag is dropped here.
std::string call_text(McpClient& client, const std::string& name, std::optional<nlohmann::json> arguments = {}) {
  auto result = client.call_tool(name, std::move(arguments));
  if (!result) return "failed: " + result.error().message();
  return tool_response_from_result(*result).content;
}

TEST(McpClientStdio, HandshakeSendsOurVersionNoCapabilitiesAndClientInfo) {
  ConnectOptions options = patient_options();
  options.client_version = "1.2.3";
  auto client = connect_stdio("python3", scripted_args(), {}, options);
  ASSERT_TRUE(client) << client.error();
  EXPECT_EQ((*client)->protocol_version(), "2025-11-25");
  // Both sides are parsed, so key order and spacing do not matter, while an extra or missing
  // member still fails the comparison.
  EXPECT_EQ(nlohmann::json::parse(call_text(**client, "init")),
            nlohmann::json::parse(R"({"capabilities":{},"clientInfo":{"name":"zarn","version":"1.2.3"},
                                      "protocolVersion":"2025-11-25"})"));
}

TEST(McpClientStdio, OlderProtocolVersionsAreAcceptedAndOthersRefused) {
  for (std::string version : {"2024-11-05", "2025-03-26", "2025-06-18"}) {
    auto client = connect_stdio("python3", scripted_args("version=" + version), {}, patient_options());
    ASSERT_TRUE(client) << client.error();
    EXPECT_EQ((*client)->protocol_version(), version);
  }
  // A refused version fails the connect itself, so there is no client to ask, and the reason is
  // found in the error text.
  auto refused = connect_stdio("python3", scripted_args("version=1999-01-01"), {}, patient_options());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "MCP handshake with 'python3' failed: unsupported protocol version '1999-01-01'");
}

TEST(McpClientStdio, ServerRequestsGetPingAnsweredAndEverythingElseRefused) {
  auto client = scripted();
  ASSERT_TRUE(client);
  // The expected text holds the client's two replies, joined by ";": the empty result for the
  // ping, then the JSON-RPC error for the other request. It is compared as raw text, so the
  // server's own spacing counts.
  EXPECT_EQ(call_text(*client, "asks"), R"({};{"code": -32601, "message": "Method not found"})");
}

TEST(McpClientStdio, NullArgumentsSendNoArgumentsMember) {
  auto client = scripted();
  ASSERT_TRUE(client);
  // The first name is the one name() returns, the second goes to the server: the expected texts
  // below say "params", not "mcp__s_params".
  McpTool tool("mcp__s_params", "params", "s", client, std::nullopt, config::TrustLevel::Auto);
  // Null and an empty object must stay different on the wire: null leaves "arguments" out, {}
  // sends it as an empty object.
  struct Case {
    nlohmann::json arguments;
    std::string sent;
  } cases[] = {
      {nullptr, R"({"name": "params"})"},
      {nlohmann::json::object(), R"({"arguments": {}, "name": "params"})"},
      {{{"k", 1}}, R"({"arguments": {"k": 1}, "name": "params"})"},
  };
  for (const auto& c : cases) {
    // call() gives back an operation, which runs when it is invoked. A default-constructed stop
    // token can never be asked to stop, so the call ends by its answer or its limit.
    auto result = tool.call(c.arguments, ToolCallContext{})(std::stop_token{});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->content, c.sent);
  }
}

TEST(McpClientStdio, ResultsErrorsAndTimeOutsOfCalls) {
  auto client = scripted();
  ASSERT_TRUE(client);
  McpTool fails("f", "fails", "s", client, std::nullopt, config::TrustLevel::Auto);
  auto failed = fails.call(nullptr, ToolCallContext{})(std::stop_token{});
  ASSERT_TRUE(failed);
  // An error the tool reports is still an answered call: the operation succeeds and the last
  // member of the response carries the flag. The "rpc-error" call below is the other kind, where
  // the request itself fails.
  EXPECT_EQ(*failed, (ToolResponse{"bad thing", {}, true}));
  EXPECT_EQ(call_text(*client, "mixed"), "a\n\nb");
  EXPECT_EQ(call_text(*client, "empty"), "");
  EXPECT_EQ(call_text(*client, "rpc-error"), "failed: JSON-RPC error -32602: Unknown tool");
  // The limit runs out on a call the server never answers; the connection goes on serving.
  auto waiting = scripted("normal", short_calls());
  ASSERT_TRUE(waiting);
  // The number in the text comes from kShortLimit, so changing that constant changes this string
  // too.
  EXPECT_EQ(call_text(*waiting, "never"), "failed: timed out after 1 seconds");
  EXPECT_TRUE(waiting->list_tools());  // a late or missing answer harms nothing
}

// Each fails its own call with the reason, not by running into the call's limit, and the server
// goes on answering.
TEST(McpClientStdio, AnswersThatCannotBeReadFailTheirCallAtOnce) {
  auto client = scripted("faults");
  ASSERT_TRUE(client);
  const std::string too_large = "failed: the server's message is larger than 16 MiB";
  const std::string unreadable = "failed: the server's answer could not be read: ";
  // The calls share one connection and their order matters: the "empty" calls show that it still
  // serves after an oversized line, and again after two answers that could not be read.
  EXPECT_EQ(call_text(*client, "huge_line"), too_large);
  EXPECT_EQ(call_text(*client, "empty"), "");
  // Just the start is compared, because what follows the colon is the detail of the read error.
  EXPECT_TRUE(call_text(*client, "deep").starts_with(unreadable));
  EXPECT_TRUE(call_text(*client, "broken").starts_with(unreadable));
  EXPECT_EQ(call_text(*client, "empty"), "");
  EXPECT_EQ(call_text(*client, "endless"), too_large);
}

TEST(McpClientStdio, AResultOverTheOutputLimitIsCutWithANote) {
  auto client = scripted("faults");
  ASSERT_TRUE(client);
  // Two MiB are 2097152 bytes. The first 102400 are kept, so the note must report 1994752 bytes
  // left out. The note is added after the kept text, which makes the whole string longer than the
  // limit.
  const std::string text = call_text(*client, "big", nlohmann::json{{"size_mb", 2}});
  const std::string note = fmt::format("\n\n[output truncated at 100KB: {} more bytes left out]", 2 * 1024 * 1024 - 102400);
  EXPECT_EQ(text, std::string(102400, 'y') + note);
}

TEST(McpClientStdio, StopRequestAbandonsTheWait) {
  auto client = scripted();
  ASSERT_TRUE(client);
  std::stop_source stop;
  // Declared after `stop`, so it is joined before the stop source it refers to is destroyed. The
  // 50 ms give the call time to be waiting when the stop comes; the call's own limit is 60
  // seconds, so the quick end must come from the stop.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  auto result = client->call_tool("never", std::nullopt, stop.get_token());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "request cancelled");
}

TEST(McpClientStdio, ManyRequestsInFlightEachGetTheirOwnAnswer) {
  auto client = scripted();
  ASSERT_TRUE(client);
  // Sized before the threads start: the vector never reallocates, and each thread writes its own
  // element, so no lock is needed.
  std::vector<std::string> answers(50);
  {
    // Leaving this block joins the threads, so every answer is written before the loop below reads
    // it.
    std::vector<std::jthread> callers;
    for (std::size_t i = 0; i < answers.size(); ++i) {
      // `i` is captured by value because the loop changes it while earlier threads may still be
      // starting.
      callers.emplace_back([&, i] { answers[i] = call_text(*client, "params", nlohmann::json{{"i", i}}); });
    }
  }
  for (std::size_t i = 0; i < answers.size(); ++i) {
    // Doubled braces are fmt's escape for one brace: for i = 7 the text is {"arguments": {"i": 7},
    // "name": "params"}. An answer handed to the wrong caller would show another number.
    EXPECT_EQ(answers[i], fmt::format(R"({{"arguments": {{"i": {}}}, "name": "params"}})", i));
  }
}

TEST(McpClientStdio, RequestsPendingAtTheEndOfTheConnectionFail) {
  auto client = scripted();
  ASSERT_TRUE(client);
  std::string pending;
  std::jthread caller([&] {
    auto result = client->call_tool("never", std::nullopt);
    pending = result ? "answered" : result.error().message();
  });
  // Gives the call time to be in flight when the connection closes. A call that started later
  // would end with the same text, as the last check of this test shows.
  std::this_thread::sleep_for(100ms);
  client->close();
  // The caller thread writes `pending`, so it must be joined before the string is read.
  caller.join();
  EXPECT_EQ(pending, "connection closed");
  EXPECT_EQ(call_text(*client, "empty"), "failed: connection closed");
}

// A server that writes something else than messages to stdout and never answers: the handshake's
// error says what it wrote, by count and its last lines, cut and on one line each.
TEST(McpClientStdio, AHandshakeWithoutAnswerTellsWhatTheServerWroteInstead) {
  ConnectOptions options = patient_options();
  options.handshake = kShortLimit;
  // Longer than the 200 characters the error quotes from a line, so the expected text ends in 200
  // x's and an ellipsis.
  const std::string long_line(300, 'x');
  // In the first case the script prints five lines but four are counted, as the blank one is left
  // out. The last three are quoted, so "listening on 3000" appears in the count alone, and the
  // colour codes around "red" are removed whole. That case stays silent and runs into the
  // one-second limit; the others end the connection by exiting. `read request` holds the output
  // back until the client's request has arrived, which matters for the JSON line that carries the
  // request's id.
  const struct {
    std::string name;
    std::string script;
    std::string expected;
  } cases[] = {
      {"lines, then silence",
       "echo 'listening on 3000'; echo '{not json'; echo; echo 'a\033[31mred\033[0m'; printf '%s\n' " + long_line +
           "; exec sleep 30",
       "MCP server 'sh' did not respond within 1 seconds. Check that the command is correct and the server starts "
       "quickly. It wrote 4 lines to stdout that are not MCP messages; the last: \"{not json\", \"ared\", \"" +
           std::string(200, 'x') + "…\"."},
      {"one line, then the end", "read request; echo 'usage: server --stdio'; exit 2",
       "MCP handshake with 'sh' failed: connection closed. It wrote 1 line to stdout that is not an MCP message: "
       "\"usage: server --stdio\"."},
      {"nothing, then the end", "exit 2", "MCP handshake with 'sh' failed: connection closed"},
      {"a JSON log line with the request's id, then the end",
       R"(read request; echo '{"id":1,"level":"error","msg":"no config"}'; exit 2)",
       "MCP handshake with 'sh' failed: connection closed. It wrote 1 line to stdout that is not an MCP message: "
       R"("{"id":1,"level":"error","msg":"no config"}".)"},
  };
  for (const auto& c : cases) {
    auto client = connect_stdio("sh", {"-c", c.script}, {}, options);
    ASSERT_FALSE(client) << c.name;
    EXPECT_EQ(client.error(), c.expected) << c.name;
  }
}

// Stdout lines that are no messages, however many, neither keep the answer from its request nor
// grow what is held: the reader drops them as they come. So do JSON log lines that carry the
// request's id, or its method, without being JSON-RPC: the answer that follows them is the one.
TEST(McpClientStdio, AServerLoggingToStdoutStillAnswers) {
  const auto chatty = (testing::support_dir() / "mcp_chatty_server.py").string();
  for (const std::string mode : {"along", "json"}) {
    auto client = connect_stdio("python3", {chatty, mode, "3"}, {}, patient_options());
    ASSERT_TRUE(client) << mode << ": " << client.error();
    // A tool call and then a listing follow the handshake, so later requests must find their
    // answers among the stray lines as well.
    EXPECT_EQ(call_text(**client, "echo", nlohmann::json{{"text", "heard"}}), "heard") << mode;
    auto tools = (*client)->list_tools();
    ASSERT_TRUE(tools) << mode;
    EXPECT_EQ(tools->size(), 1u) << mode;
  }
}

TEST(McpLastEventId, FollowsIdFieldsAcrossChunksAndLineEnds) {
  // In the second case the field name, the value and a CR LF pair are split over chunks: the LF
  // that opens the last chunk belongs to the CR before it and must not count as a line of its own.
  // The third case has no space after the colon and ends its lines with CR alone. In the fourth, a
  // bare "id" sets the id back to empty. In the fifth, "id:" inside a data line is not a field.
  struct Case {
    std::vector<std::string> chunks;
    std::string id;
  } cases[] = {
      {{"id: e1\nretry: 300\n\n"}, "e1"},
      {{"id", ": e", "2\r", "\ndata: x\n\n"}, "e2"},
      {{"id:e3\r\r"}, "e3"},
      {{"id: a\n\nid\n\n"}, ""},
      {{"data: id: no\n\n"}, ""},
      {{"id: a\0b\n"}, ""},
  };
  for (const auto& c : cases) {
    LastEventIdTracker tracker;
    for (const auto& chunk : c.chunks) tracker.feed(chunk);
    EXPECT_EQ(tracker.value(), c.id);
  }
}

TEST(McpHeaders, NamesMustBeTokensAndValuesFreeOfControlBytes) {
  // An empty `error` marks the header that must be accepted: bytes above 0x7F and a tab are
  // allowed in a value. The refused ones name the offending byte in hex, such as 0x20 for the
  // space and 0x3A for the colon.
  struct Case {
    std::string name, value, error;
  } cases[] = {
      {"X-Ok", "caf\xc3\xa9 \t ok", ""},
      {"bad name", "v", "invalid header name 'bad name': invalid character 0x20 in header name"},
      {"bad:name", "v", "invalid header name 'bad:name': invalid character 0x3A in header name"},
      {"", "v", "invalid header name '': empty header name"},
      {"X-Line", "a\nb", "invalid header value for 'X-Line': invalid byte 0x0A in header value"},
      {"X-Del", "a\x7f", "invalid header value for 'X-Del': invalid byte 0x7F in header value"},
  };
  for (const auto& c : cases) {
    test::LoopbackServer server;
    // With status 500 the connect fails even for the good header, so what tells the cases apart is
    // the error text and whether a request arrived.
    server.post("/mcp", [](const auto&, auto& res) { res.status = 500; });
    ASSERT_TRUE(server.start());
    auto outcome = connect_http(server.url("/mcp"), {{c.name, c.value}}, patient_options());
    ASSERT_FALSE(outcome);
    if (c.error.empty()) {
      // One request also means that the failed POST was not sent again.
      EXPECT_EQ(server.requests().size(), 1u);
      EXPECT_EQ(server.requests()[0].header(c.name), c.value);
    } else {
      EXPECT_EQ(outcome.error(), c.error);
      EXPECT_TRUE(server.requests().empty());  // nothing was sent
    }
  }
}

std::string initialize_answer(const httplib::Request& req) {
  // The client chooses the request id and matches answers by it, so it has to be echoed. The
  // version given here is older than the 2025-11-25 the client offers, which lets a test see that
  // the agreed one is used.
  auto id = nlohmann::json::parse(req.body)["id"];
  return nlohmann::json{{"jsonrpc", "2.0"}, {"id", id}, {"result", {{"protocolVersion", "2025-06-18"}, {"capabilities", nlohmann::json::object()}}}}
      .dump();
}

// A server that answers initialize with JSON, tools/list with an event stream and notifications
// with 202, and that hands out a session.
void serve_basics(test::LoopbackServer& server, std::atomic<int>& deletes) {
  server.post("/mcp", [](const httplib::Request& req, httplib::Response& res) {
    auto message = nlohmann::json::parse(req.body);
    const std::string method = message.value("method", "");
    // A message without an id is a notification and gets no JSON-RPC answer, just the 202. After
    // that, anything but initialize is answered with an empty tool list.
    if (!message.contains("id")) {
      res.status = 202;
      return;
    }
    if (method == "initialize") {
      res.set_header("Mcp-Session-Id", "s-1");
      res.set_content(initialize_answer(req), "application/json");
      return;
    }
    nlohmann::json answer{{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", {{"tools", nlohmann::json::array()}}}};
    // The first event is an unrelated notification and the second holds the answer, so the client
    // must read past the first one to complete the request.
    res.set_content("event: message\nid: 7\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\"}\n\n"
                    "data: " + answer.dump() + "\n\n",
                    "text/event-stream");
  });
  server.del("/mcp", [&deletes](const auto&, auto& res) {
    ++deletes;
    res.status = 200;
  });
}

TEST(McpClientHttp, SessionAndVersionHeadersFollowTheHandshakeAndReleaseDeletes) {
  test::LoopbackServer server;
  std::atomic<int> deletes = 0;
  serve_basics(server, deletes);
  ASSERT_TRUE(server.start());
  {
    // This handle is the client's sole owner, so the end of the block releases it. The count is
    // read right after, so the release must not return before the DELETE has been handled.
    auto client = connect_http(server.url("/mcp"), {{"Authorization", "Bearer t"}}, patient_options());
    ASSERT_TRUE(client) << client.error();
    EXPECT_EQ((*client)->protocol_version(), "2025-06-18");
    auto tools = (*client)->list_tools();
    ASSERT_TRUE(tools) << tools.error().message();
    EXPECT_TRUE(tools->empty());
  }
  EXPECT_EQ(deletes.load(), 1);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);  // initialize, initialized, tools/list, DELETE
  for (const auto& request : requests) {
    EXPECT_EQ(request.header("Authorization"), "Bearer t");
    if (request.method == "POST") {
      EXPECT_EQ(request.header("Accept"), "application/json, text/event-stream");
    }
  }
  // Session and version are learned from the answer to initialize, so the first request cannot
  // carry them; the ones after it must, the closing DELETE included.
  EXPECT_EQ(requests[0].header("Mcp-Session-Id"), std::nullopt);
  EXPECT_EQ(requests[0].header("MCP-Protocol-Version"), std::nullopt);
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].header("Mcp-Session-Id"), "s-1") << i;
    EXPECT_EQ(requests[i].header("MCP-Protocol-Version"), "2025-06-18") << i;
  }
}

TEST(McpClientHttp, AStreamEndingBeforeItsAnswerIsResumedWithLastEventId) {
  test::LoopbackServer server;
  std::atomic<int> deletes = 0;
  std::mutex mutex;
  std::chrono::steady_clock::time_point stream_ended, resumed;
  // The resuming GET has no body, so the id of the waiting call is kept from the POST for the
  // answer. The handlers run on the server's threads, hence the mutex.
  std::optional<nlohmann::json> call_id;
  server.post("/mcp", [&](const httplib::Request& req, httplib::Response& res) {
    auto message = nlohmann::json::parse(req.body);
    if (!message.contains("id")) {
      res.status = 202;
    } else if (message["method"] == "initialize") {
      res.set_content(initialize_answer(req), "application/json");
    } else {
      std::lock_guard lock(mutex);
      call_id = message["id"];
      stream_ended = std::chrono::steady_clock::now();
      // The stream ends at once, with an event that has an id but no data. The client must still
      // remember "e1" for the resumption and wait the 300 ms that `retry` asks for.
      res.set_content("id: e1\nretry: 300\n\n", "text/event-stream");
    }
  });
  server.get("/mcp", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex);
    resumed = std::chrono::steady_clock::now();
    nlohmann::json answer{{"jsonrpc", "2.0"}, {"id", *call_id},
                          {"result", {{"content", {{{"type", "text"}, {"text", "resumed"}}}}}}};
    res.set_content("id: e2\ndata: " + answer.dump() + "\n\n", "text/event-stream");
  });
  server.del("/mcp", [&deletes](const auto&, auto& res) { ++deletes, res.status = 200; });
  ASSERT_TRUE(server.start());
  auto client = connect_http(server.url("/mcp"), {}, patient_options());
  ASSERT_TRUE(client) << client.error();
  auto result = (*client)->call_tool("echo", nlohmann::json{{"message", "hi"}});
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(tool_response_from_result(*result).content, "resumed");
  auto requests = server.requests();
  // The GET is the last request because the client is still held here and has not been released.
  ASSERT_EQ(requests.back().method, "GET");
  EXPECT_EQ(requests.back().header("Last-Event-ID"), "e1");
  EXPECT_EQ(requests.back().header("Accept"), "text/event-stream");
  // The first time is taken before the response leaves the server, so the time on the wire can
  // only lengthen the measured gap, never push it below the client's wait.
  EXPECT_GE(resumed - stream_ended, 300ms);
}

// A stream that only ever pings ends with the call's limit: the call fails and the stream is let
// go, while the client stays connected.
TEST(McpClientHttp, AStreamOfPingsEndsWithTheCallsLimit) {
  test::LoopbackServer server;
  std::atomic<bool> stream_let_go = false;
  std::atomic<int> pongs = 0;
  server.post("/mcp", [&](const httplib::Request& req, httplib::Response& res) {
    auto message = nlohmann::json::parse(req.body);
    // A message without a method is the client's reply to a ping. It carries an id, so it must be
    // caught first, or it would fall through to the last branch and be answered with another
    // stream.
    if (!message.contains("method")) {
      ++pongs;
      res.status = 202;
    } else if (!message.contains("id")) {
      res.status = 202;
    } else if (message["method"] == "initialize") {
      res.set_content(initialize_answer(req), "application/json");
    } else {
      res.set_chunked_content_provider("text/event-stream", [&](std::size_t, httplib::DataSink& sink) {
        const std::string ping = "data: {\"jsonrpc\":\"2.0\",\"id\":\"p\",\"method\":\"ping\"}\n\n";
        // A ping goes out about every 50 ms, so some twenty fit into the one-second limit: traffic
        // on the stream must not extend the call. The loop ends when the client drops the
        // connection, as the sink then stops taking data.
        while (sink.is_writable() && sink.write(ping.data(), ping.size()) && server.pause_for(50ms)) {
        }
        stream_let_go = true;
        return false;
      });
    }
  });
  ASSERT_TRUE(server.start());
  auto client = connect_http(server.url("/mcp"), {}, short_calls());
  ASSERT_TRUE(client) << client.error();
  auto result = (*client)->call_tool("slow", std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().timed_out);
  EXPECT_GT(pongs.load(), 0);
  // The server notices the dropped stream at a later write, possibly after the call has returned,
  // so the flag is polled for up to 200 times 25 ms, which is five seconds.
  for (int i = 0; i < 200 && !stream_let_go; ++i) std::this_thread::sleep_for(25ms);
  EXPECT_TRUE(stream_let_go.load());
}

TEST(McpClientHttp, ResumptionGivesUpAfterThreeAttempts) {
  test::LoopbackServer server;
  std::atomic<int> gets = 0;
  server.post("/mcp", [&](const httplib::Request& req, httplib::Response& res) {
    auto message = nlohmann::json::parse(req.body);
    if (!message.contains("id")) {
      res.status = 202;
    } else if (message["method"] == "initialize") {
      res.set_content(initialize_answer(req), "application/json");
    } else {
      // A retry of 10 ms keeps the pauses between the attempts short.
      res.set_content("id: p\nretry: 10\n\n", "text/event-stream");
    }
  });
  server.get("/mcp", [&](const auto&, httplib::Response& res) {
    ++gets;
    // Every resumed stream sets an id but brings no answer. A new id must not start the count of
    // attempts afresh, so the GETs stop at three, the default of max_resumptions.
    res.set_content("id: q\n\n", "text/event-stream");
  });
  ASSERT_TRUE(server.start());
  auto client = connect_http(server.url("/mcp"), {}, patient_options());
  ASSERT_TRUE(client) << client.error();
  auto result = (*client)->list_tools();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "the event stream ended before the answer");
  EXPECT_EQ(gets.load(), 3);
}

TEST(McpClientHttp, HttpErrorStatusesAndRefusedConnectionsFailTheRequest) {
  test::LoopbackServer server;
  server.post("/mcp", [](const auto&, httplib::Response& res) {
    res.status = 404;
    res.set_content("no such session", "text/plain");
  });
  ASSERT_TRUE(server.start());
  auto outcome = connect_http(server.url("/mcp"), {}, patient_options());
  ASSERT_FALSE(outcome);
  // The body of the error response becomes part of the message, after the status.
  EXPECT_EQ(outcome.error(), "MCP handshake with '" + server.url("/mcp") + "' failed: HTTP status 404: no such session");
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::free_port()) + "/mcp";
  auto refused = connect_http(closed, {}, patient_options());
  ASSERT_FALSE(refused);
  // The rest of the text depends on how the connection failed, so just the prefix with the URL is
  // fixed. The empty URL below must also come back as an error of this form.
  EXPECT_TRUE(refused.error().starts_with("MCP handshake with '" + closed + "' failed: ")) << refused.error();
  auto empty = connect_http("", {}, patient_options());
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().starts_with("MCP handshake with '' failed: ")) << empty.error();
}

}  // namespace
}  // namespace zarn::tools::mcp
