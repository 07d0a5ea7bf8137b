/*
 * Runs the provider against a loopback HTTP server and checks both directions: the request that
 * arrives and the items or error that come back. The fixture holds the server and a one-message
 * history, and provider() builds a client pointed at that server. A test registers its handler,
 * starts the server, and only then creates the client and calls chat(). One test plays a list of
 * event streams, the other an answer that is plain JSON.
 */
#include "llm/openai_responses/provider.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "support/log_capture.hpp"
#include "support/loopback_server.hpp"
#include "support/streaming.hpp"
#include "llm/stream_items_test_support.hpp"

namespace zarn::llm::openai_responses {
namespace {

using Items = std::vector<LlmStreamEvent>;

// Expected in the authorization header by the first test, and echoed back by the server in the
// second to see it masked.
constexpr std::string_view kKey = "sk-openai-secret-key-0123456789";

// Named events, as the service sends them; an empty name leaves the type to the data.
std::string events(const std::vector<std::pair<std::string_view, std::string_view>>& list) {
  // The pairs hold the name first, while sse_event takes the data first.
  std::string out;
  for (const auto& [name, data] : list) out += test::sse_event(data, name);
  return out;
}

// Cuts the stream into pieces of size bytes, the last one shorter if need be. The size must not be
// zero, or the loop would not advance.
std::vector<std::string> chunks_of(const std::string& stream, std::size_t size) {
  std::vector<std::string> chunks;
  for (std::size_t at = 0; at < stream.size(); at += size) chunks.push_back(stream.substr(at, size));
  return chunks;
}

Items drain(LlmStream& stream) { return drain_joined(stream); }

LlmStreamEvent call(std::string id, std::string name, std::string arguments) {
  return stream::ToolCall{{.id = std::move(id), .name = std::move(name), .arguments = std::move(arguments)}};
}

class OpenAiResponsesProviderTest : public ::testing::Test {
 protected:
  // Reads the server's URL at the time of the call, so the tests call it after start(). The base
  // URL is built with a trailing slash, and the request must still arrive at "/v1/responses".
  OpenAiResponsesProvider provider() const {
    return OpenAiResponsesProvider({.base_url = server_.url("/"),
                                    .api_key = std::string(kKey),
                                    .model = "gpt-5.4",
                                    .agent_name = "alice",
                                    .extra_headers = {{"x-team", "blue"}}});
  }

  const std::vector<ChatMessage> history_ = {ChatMessage{.role = MessageRole::User, .content = "hi"}};
  test::LoopbackServer server_;
};

// A final document with the awkward parts mixed in: an empty summary part and a refusal part,
// which yield no items, a call without arguments, which comes out with "{}", and an "open_page"
// search, which is reported by its URL. The usage of 12 input and 30 output tokens comes out with
// the total 42.
constexpr std::string_view kCompleted =
    R"({"type":"response.completed","response":{"output":[)"
    R"({"type":"reasoning","summary":[{"type":"summary_text","text":"Think "},{"type":"summary_text","text":""},{"type":"summary_text","text":"more."}]},)"
    R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"Hello "},{"type":"refusal","text":"no"},{"type":"output_text","text":"there."}]},)"
    R"({"type":"function_call","call_id":"call_1","name":"read_file","arguments":"{\"path\":\"a\"}"},)"
    R"({"type":"function_call","call_id":"call_2","name":"glob"},)"
    R"({"type":"web_search_call","action":{"type":"open_page","url":"https://example.com"}}],)"
    R"("usage":{"input_tokens":12,"output_tokens":30}}})";

TEST_F(OpenAiResponsesProviderTest, StreamsBecomeItemsInOrder) {
  struct Case {
    std::string_view name;
    std::string stream;
    Items items;
  };
  // In the second case the text came as deltas and the call and search as finished items, so the
  // final document adds just the reasoning and the usage; call_2 and the second search do not
  // appear. The "[DONE]" and "error" events in its middle yield nothing and do not stop later
  // events from being read. The failure cases show the order of preference for the message:
  // status_details, then response.error, then a fixed text. A body that ends without a final event
  // keeps its deltas and closes with an error.
  const Case cases[] = {
      {"only the completed document",
       events({{"response.created", R"({"type":"response.created","response":{}})"}, {"response.completed", kCompleted}}),
       {stream::ThinkingDelta{"Think "}, stream::ThinkingDelta{"more."}, stream::TextDelta{"Hello "},
        stream::TextDelta{"there."}, call("call_1", "read_file", R"({"path":"a"})"), call("call_2", "glob", "{}"),
        stream::ServerToolStarted{"web_search"}, stream::ServerToolUse{{"web_search", "https://example.com"}},
        stream::Usage{{12, 30, 42}}}},
      {"deltas and finished items, then the completed document",
       events({{"response.output_text.delta", R"({"type":"response.output_text.delta","delta":"Hello "})"},
               {"", R"({"type":"response.output_text.delta","delta":"there."})"},
               {"", "[DONE]"},
               {"error", R"({"type":"error","message":"ignored"})"},
               {"response.output_item.added", R"({"type":"response.output_item.added","item":{"type":"web_search_call"}})"},
               {"response.output_item.done",
                R"({"type":"response.output_item.done","item":{"type":"web_search_call","action":{"type":"search","query":"news"}}})"},
               {"response.output_item.done",
                R"({"type":"response.output_item.done","item":{"type":"function_call","call_id":"call_1","name":"read_file","arguments":"{}"}})"},
               {"response.completed", kCompleted}}),
       {stream::TextDelta{"Hello "}, stream::TextDelta{"there."}, stream::ServerToolStarted{"web_search"},
        stream::ServerToolUse{{"web_search", "news"}}, call("call_1", "read_file", "{}"), stream::ThinkingDelta{"Think "},
        stream::ThinkingDelta{"more."}, stream::Usage{{12, 30, 42}}}},
      {"completed without usage",
       events({{"response.completed", R"({"type":"response.completed","response":{"output":[]}})"}}),
       {stream::Usage{}}},
      {"failed with only response.error",
       events({{"response.failed", R"({"type":"response.failed","response":{"error":{"message":"quota exceeded"}}})"}}),
       {stream::Error{"quota exceeded"}}},
      {"failed with status details",
       events({{"response.failed",
                R"({"response":{"status_details":{"error":{"message":"from details"}},"error":{"message":"other"}}})"}}),
       {stream::Error{"from details"}}},
      {"failed without a message", events({{"response.failed", "not json"}}), {stream::Error{"response failed"}}},
      {"incomplete", events({{"response.incomplete", "{}"}}), {stream::Error{"response incomplete"}}},
      {"the body ends after deltas",
       events({{"response.output_text.delta", R"({"delta":"Hel"})"}}),
       {stream::TextDelta{"Hel"}, stream::Error{"stream interrupted"}}},
  };
  // Counts requests to pick the stream to serve. This relies on one request per case, in order: a
  // retry would shift the cases after it. It is atomic because the handler runs on a server
  // thread.
  std::atomic<std::size_t> served{0};
  server_.post("/v1/responses", [&](const httplib::Request& request, httplib::Response& response) {
    // Chunks of 31 bytes cut through lines and JSON text, so the parser has to put events together
    // across reads. The charset parameter checks that the provider accepts more than the bare
    // media type.
    test::stream_chunks(server_, chunks_of(cases[served++].stream, 31),
                        {.content_type = "text/event-stream; charset=utf-8"})(request, response);
  });
  ASSERT_TRUE(server_.start());
  const auto client = provider();
  for (const auto& c : cases) {
    auto answer = client.chat(history_, {}, {}, {});
    ASSERT_TRUE(answer.has_value()) << c.name << ": " << answer.error().message();
    // The expected items go through joined_text because drain() returns the joined form.
    EXPECT_EQ(drain(**answer), joined_text(c.items)) << c.name;
  }
  const auto requests = server_.requests();
  // The cases all send the same history with the same options, so checking the first request is
  // enough. The assertion guards the indexing below.
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].target, "/v1/responses");
  EXPECT_EQ(requests[0].body,
            R"({"input":[{"content":"[user] hi","role":"user","type":"message"}],"model":"gpt-5.4","stream":true})");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer " + std::string(kKey));
  EXPECT_EQ(requests[0].header("x-team"), "blue");
}

TEST_F(OpenAiResponsesProviderTest, AnAnswerThatIsNotAnEventStreamFailsWithItsBody) {
  server_.post("/v1/responses", [](const httplib::Request& request, httplib::Response& response) {
    // The answer repeats the authorization header, which puts the API key into the body that the
    // provider logs and returns.
    response.set_content(R"({"id":"resp_1","key":")" + request.get_header_value("authorization") + R"("})",
                         "application/json");
  });
  ASSERT_TRUE(server_.start());
  // Set up before the call so that it sees the warning chat() writes.
  test::LogCapture log;
  const auto answer = provider().chat(history_, {}, {}, {});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().kind(), LlmError::Kind::Api);
  // The body is kept in the message for diagnosis, with only the key replaced: "Bearer " in front
  // of it stays.
  EXPECT_EQ(answer.error().message(),
            R"(API error: unexpected content-type 'application/json': {"id":"resp_1","key":"Bearer [redacted]"})");
  // Comparing the whole list also checks that a single line was logged for this target, and that
  // it is masked like the error.
  EXPECT_EQ(test::lines_containing(log.lines(), "zarn_llm::openai_responses"),
            (std::vector<std::string>{R"(WARN zarn_llm::openai_responses: OpenAI Responses: expected text/event-stream )"
                                      R"(but got application/json: {"id":"resp_1","key":"Bearer [redacted]"})"}));
}

}  // namespace
}  // namespace zarn::llm::openai_responses
