/*
 * Runs the provider against a loopback HTTP server and checks the items it yields, the request it
 * sends and the error texts it reports. Each test registers its handler and starts the server
 * before provider() reads the server's URL. Expected and received items are both joined before
 * they are compared, so a test does not depend on how a text was split on its way.
 */
#include "llm/openai_chat/provider.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/json/json.hpp"
#include "support/loopback_server.hpp"
#include "support/streaming.hpp"
#include "llm/stream_items_test_support.hpp"

namespace zarn::llm::openai_chat {
namespace {

using Items = std::vector<LlmStreamEvent>;

constexpr std::string_view kKey = "sk-openai-secret-key-0123456789";

// Each entry becomes one event, in order, and the result is a whole response body.
std::string data_events(const std::vector<std::string_view>& datas) {
  std::string out;
  for (const auto data : datas) out += test::sse_event(data);
  return out;
}

// The stream cut into pieces of `size` bytes, so events arrive split across chunked writes.
std::vector<std::string> chunks_of(const std::string& stream, std::size_t size) {
  std::vector<std::string> chunks;
  // The last piece is whatever remains: 65 bytes at size 29 give pieces of 29, 29 and 7. `size`
  // must not be 0, or the loop would never advance.
  for (std::size_t at = 0; at < stream.size(); at += size) chunks.push_back(stream.substr(at, size));
  return chunks;
}

// Reads the stream to its end with neighbouring pieces joined, which is why expected lists go
// through joined_text before the comparison.
Items drain(LlmStream& stream) { return drain_joined(stream); }

LlmStreamEvent call(std::string id, std::string name, std::string arguments) {
  return stream::ToolCall{{.id = std::move(id), .name = std::move(name), .arguments = std::move(arguments)}};
}

class OpenAiChatProviderTest : public ::testing::Test {
 protected:
  OpenAiChatProvider provider() const {
    // The base URL gets one more slash although url() appends a path that begins with one;
    // requests must still arrive at exactly /v1/chat/completions. The header name given twice
    // checks that both values are sent.
    return OpenAiChatProvider({.base_url = server_.url("/") + "/",
                               .api_key = std::string(kKey),
                               .model = "gpt-5.4",
                               .agent_name = "alice",
                               .extra_headers = {{"x-team", "blue"}, {"x-team", "green"}}});
  }

  // A fixture member, so each test gets its own server with its own handlers and its own record of
  // requests.
  test::LoopbackServer server_;
};

// Bytes as the service writes them, each answer served to one request in turn.
TEST_F(OpenAiChatProviderTest, StreamsBecomeItemsInOrder) {
  struct Case {
    std::string_view name;
    // Views only: the texts they point to must outlive the table, which string literals do.
    std::vector<std::string_view> datas;
    Items items;
  };
  // Two calls open in one event, then their arguments continue in the opposite order. Index 1
  // joins `{"pat` and `tern":"*.md"}`, index 0 joins `{"pa` and `th":"a.txt"}`. They still come
  // out by index, read_file before glob, and only after the end marker. The closing usage chunk
  // has no choice, yet its 12, 30 and 42 must reach the Usage item.
  const std::string_view interleaved_calls[] = {
      R"({"choices":[{"index":0,"delta":{"role":"assistant","reasoning_content":"Plan: ","content":"Reading."}}]})",
      R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"id":"call_a","type":"function","function":{"name":"read_file","arguments":"{\"pa"}},)"
      R"({"index":1,"id":"call_b","type":"function","function":{"name":"glob","arguments":"{\"pat"}}]}}]})",
      R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":1,"function":{"arguments":"tern\":\"*.md\"}"}}]}}]})",
      R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":"th\":\"a.txt\"}"}}]}}]})",
      R"({"choices":[{"index":0,"delta":{},"finish_reason":"tool_calls"}]})",
      R"({"choices":[],"usage":{"prompt_tokens":12,"completion_tokens":30,"total_tokens":42}})",
  };
  // Cases that fail expect the text already streamed and then one Error, without Usage and without
  // the calls gathered before it; a following end marker must add nothing. In the web search case
  // the grounding query is reported only the first time. The search itself opens at index 0, takes
  // its remaining arguments from a fragment with index 3 and closes when "B" arrives, giving the
  // query "news". The case of the choice without `delta` ends there, so the usage chunk after it
  // is ignored and the counts stay 0.
  const Case cases[] = {
      {"interleaved calls, reasoning and text, usage chunk",
       {interleaved_calls[0], interleaved_calls[1], interleaved_calls[2], interleaved_calls[3], interleaved_calls[4],
        interleaved_calls[5], " [DONE] "},
       {stream::ThinkingDelta{"Plan: "}, stream::TextDelta{"Reading."},
        call("call_a", "read_file", R"({"path":"a.txt"})"), call("call_b", "glob", R"({"pattern":"*.md"})"),
        stream::Usage{{12, 30, 42}}}},
      {"an error object in place of [DONE]",
       {R"({"choices":[{"index":0,"delta":{"content":"Hi"}}]})",
        R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"id":"c","function":{"name":"x"}}]}}]})",
        R"({"choices":[],"usage":{"prompt_tokens":1,"completion_tokens":1,"total_tokens":2}})",
        R"({"error":{"message":"overloaded"}})", "[DONE]"},
       {stream::TextDelta{"Hi"}, stream::Error{"overloaded"}}},
      {"an error object without a message",
       {R"({"error":{"code":503,"type":"busy"}})"},
       {stream::Error{R"({"code":503,"type":"busy"})"}}},
      {"an error member that holds no error beside the text",
       {R"({"choices":[{"index":0,"delta":{"content":"hello "}}],"error":null})",
        R"({"choices":[{"index":0,"delta":{"content":"there"}}],"error":""})",
        R"({"choices":[{"index":0,"delta":{"content":"!"},"finish_reason":"stop"}],"error":false})", "[DONE]"},
       {stream::TextDelta{"hello "}, stream::TextDelta{"there"}, stream::TextDelta{"!"}, stream::Usage{}}},
      {"an error given as text",
       {R"({"choices":[{"index":0,"delta":{"content":"Hi"}}]})", R"({"error":"quota exceeded"})", "[DONE]"},
       {stream::TextDelta{"Hi"}, stream::Error{"quota exceeded"}}},
      {"a tool call index out of range",
       {R"({"choices":[{"index":0,"delta":{"content":"Hi"}}]})",
        R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":300,"id":"c","function":{"name":"x"}}]}}]})",
        "[DONE]"},
       {stream::TextDelta{"Hi"}, stream::Error{"SSE stream error: Parse error: tool call index 300 out of range"}}},
      {"the highest index and a gap",
       {R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":255,"id":"c","function":{"name":"x","arguments":"{}"}}]}}]})",
        "[DONE]"},
       [] {
         // Index 255 is the highest one accepted and makes a list of 256 calls: 255 empty ones for
         // the gap, then the real one.
         Items items(255, call("", "", ""));
         items.push_back(call("c", "x", "{}"));
         items.push_back(stream::Usage{});
         return items;
       }()},
      {"a filtered answer with nothing in it",
       {R"({"choices":[{"index":0,"delta":{"reasoning_content":"hmm"},"finish_reason":"content_filter"}]})",
        R"({"choices":[],"usage":{"prompt_tokens":5,"completion_tokens":0,"total_tokens":5}})", "[DONE]"},
       {stream::ThinkingDelta{"hmm"}, stream::Refusal{.category = "content_filter"}, stream::Usage{{5, 0, 5}}}},
      {"a filtered answer after some text stays an answer",
       {R"({"choices":[{"index":0,"delta":{"content":"Part"},"finish_reason":"content_filter"}]})", "[DONE]"},
       {stream::TextDelta{"Part"}, stream::Usage{}}},
      {"a web search call closed by text, grounding once",
       {R"({"vertex_ai_grounding_metadata":[{"webSearchQueries":["weather"]}],"choices":[{"index":0,"delta":{"content":"A"}}]})",
        R"({"vertex_ai_grounding_metadata":[{"webSearchQueries":["again"]}],"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"id":"s","function":{"name":"web_search","arguments":"{\"query\":"}}]}}]})",
        R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":3,"function":{"arguments":"\"news\"}"}}]}}]})",
        R"({"choices":[{"index":0,"delta":{"content":"B"}}]})", "[DONE]"},
       {stream::ServerToolStarted{"web_search"}, stream::ServerToolUse{{"web_search", "weather"}}, stream::TextDelta{"A"},
        stream::ServerToolStarted{"web_search"}, stream::ServerToolUse{{"web_search", "news"}}, stream::TextDelta{"B"},
        stream::Usage{}}},
      {"a choice without delta ends the answer",
       {R"({"choices":[{"index":0,"delta":{"content":"A"}}]})", R"({"choices":[{"index":0,"finish_reason":"stop"}]})",
        R"({"choices":[],"usage":{"prompt_tokens":1,"completion_tokens":1,"total_tokens":2}})"},
       {stream::TextDelta{"A"}, stream::Usage{}}},
      {"a proxy's error page in place of a chunk",
       {R"({"choices":[{"index":0,"delta":{"content":"Hi"}}]})", "<html>502 Bad Gateway</html>", "[DONE]"},
       {stream::TextDelta{"Hi"},
        stream::Error{"invalid JSON: " + platform::json::parse_json("<html>502 Bad Gateway</html>").error().message()}}},
      {"the body ends before [DONE]",
       {R"({"choices":[{"index":0,"delta":{"content":"A"}}]})",
        R"({"choices":[{"index":0,"delta":{"tool_calls":[{"id":"c","function":{"name":"x"}}]}}]})"},
       {stream::TextDelta{"A"}, stream::Error{"stream interrupted"}}},
  };
  // Picks the case for each request. It is atomic because the handler runs on the server's side
  // while the test thread waits for the answer.
  std::atomic<std::size_t> served{0};
  server_.post("/v1/chat/completions", [&](const httplib::Request& request, httplib::Response& response) {
    // Pieces of 29 bytes cut through field names, JSON strings and line ends, so the reader has to
    // put events together across writes.
    test::stream_chunks(server_, chunks_of(data_events(cases[served++].datas), 29))(request, response);
  });
  ASSERT_TRUE(server_.start());
  const auto client = provider();
  const std::vector<ChatMessage> history = {ChatMessage{.role = MessageRole::User, .content = "hi"}};
  // One request per case, in table order, keeps the cases in step with `served`. A repeated
  // request would shift every later case by one.
  for (const auto& c : cases) {
    auto answer = client.chat(history, {}, {}, {});
    // Even the cases that end in an Error must get a stream here: the response head is fine, and
    // the failure shows only while the body is read.
    ASSERT_TRUE(answer.has_value()) << c.name << ": " << answer.error().message();
    EXPECT_EQ(drain(**answer), joined_text(c.items)) << c.name;
  }
}

TEST_F(OpenAiChatProviderTest, TheServerReceivesTheBodyAndHeaders) {
  // The end marker alone is a complete, empty answer, so the only item expected is a Usage with
  // zeros.
  server_.post("/v1/chat/completions", test::stream_chunks(server_, {data_events({"[DONE]"})}));
  ASSERT_TRUE(server_.start());
  const std::vector<ChatMessage> history = {ChatMessage{.role = MessageRole::System, .content = "Be brief."},
                                            ChatMessage{.role = MessageRole::User, .content = "hi"}};
  const auto client = provider();
  auto answer = client.chat(history, {}, {}, {});
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  EXPECT_EQ(drain(**answer), joined_text(Items{stream::Usage{}}));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1/chat/completions");
  // The text is compared byte for byte, so the order of the keys matters. The user message gains a
  // "[user] " prefix while the system message stays as it is, and an empty tool list leaves no
  // `tools` member. `include_usage` asks the service for the closing usage chunk that the parser
  // reads.
  EXPECT_EQ(request.body,
            R"({"messages":[{"content":"Be brief.","role":"system"},{"content":"[user] hi","role":"user"}],)"
            R"("model":"gpt-5.4","stream":true,"stream_options":{"include_usage":true}})");
  EXPECT_EQ(request.header("authorization"), "Bearer " + std::string(kKey));
  // Both values must arrive, in the order given; a map keyed by header name would have kept just
  // one.
  EXPECT_EQ(request.header_values("x-team"), (std::vector<std::string>{"blue", "green"}));
  EXPECT_EQ(request.header("content-type"), "application/json");
}

// A server may echo the token, in a failed head or inside the stream.
TEST_F(OpenAiChatProviderTest, NoErrorTextShowsTheKey) {
  std::atomic<int> served{0};
  server_.post("/v1/chat/completions", [&](const httplib::Request& request, httplib::Response& response) {
    // Holds the scheme and the key together, as the request sent them, so both answers below
    // repeat the real key.
    const std::string echoed = request.get_header_value("authorization");
    // The first request is refused in its head and the second fails inside a stream, which covers
    // both ways chat passes a result through redaction. The 401 must not be retried: a second
    // attempt would get the stream, and the check for a refused result would fail.
    if (served++ == 0) {
      response.status = 401;
      response.set_content(R"({"error":{"message":"bad )" + echoed + R"("}})", "application/json");
      return;
    }
    test::stream_chunks(server_, {data_events({R"({"error":{"message":"no )" + echoed + R"("}})"})})(request,
                                                                                                    response);
  });
  ASSERT_TRUE(server_.start());
  const auto client = provider();
  const std::vector<ChatMessage> history = {ChatMessage{.role = MessageRole::User, .content = "hi"}};
  const auto refused = client.chat(history, {}, {}, {});
  ASSERT_FALSE(refused.has_value());
  // Only the key itself is replaced; the word Bearer and the server's own message remain readable.
  EXPECT_EQ(refused.error().message(), "authentication error: 401 Unauthorized: bad Bearer [redacted]");
  auto answer = client.chat(history, {}, {}, {});
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  // Here chat has already returned a stream, so the key must be removed from the Error item as it
  // is read.
  EXPECT_EQ(drain(**answer), joined_text(Items{stream::Error{"no Bearer [redacted]"}}));
}

}  // namespace
}  // namespace zarn::llm::openai_chat
