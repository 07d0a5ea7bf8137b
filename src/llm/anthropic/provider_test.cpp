#include "llm/anthropic/provider.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/loopback_server.hpp"
#include "support/streaming.hpp"
#include "llm/stream_items_test_support.hpp"

namespace zarn::llm::anthropic {
namespace {

using nlohmann::json;
using Items = std::vector<LlmStreamEvent>;

constexpr std::string_view kKey = "sk-ant-secret-key-0123456789";

// The stream cut into pieces of `size` bytes, so events arrive split across chunked writes.
std::vector<std::string> chunks_of(const std::string& stream, std::size_t size) {
  std::vector<std::string> chunks;
  for (std::size_t at = 0; at < stream.size(); at += size) chunks.push_back(stream.substr(at, size));
  return chunks;
}

std::string events(const std::vector<std::pair<std::string_view, std::string_view>>& list) {
  std::string out;
  for (const auto& [name, data] : list) out += test::sse_event(data, name);
  return out;
}

const std::string kMinimalAnswer = events({{"message_stop", R"({"type":"message_stop"})"}});

Items drain(LlmStream& stream) { return drain_joined(stream); }

LlmStreamEvent raw(std::string_view block) { return stream::RawContentBlock{json::parse(block)}; }
// A text block whose text is the last `text` bytes the deltas carried.
LlmStreamEvent streamed(std::string_view block, std::size_t text) {
  return stream::RawContentBlock{json::parse(block), text};
}

class AnthropicProviderTest : public ::testing::Test {
 protected:
  AnthropicProvider provider(config::OtherAgentRole role = config::OtherAgentRole::User) {
    return AnthropicProvider({.messages = {.agent_name = "alice",
                                           .model = "claude-sonnet-4-6",
                                           .api_key = std::string(kKey),
                                           .extra_headers = {{"x-team", "blue"}, {"anthropic-version", "extra"}},
                                           .other_agent_role = role},
                              .base_url = server_.url("/") + "//"});
  }

  [[nodiscard]] std::expected<std::unique_ptr<LlmStream>, LlmError> chat(const AnthropicProvider& client,
                                                                         const std::vector<ChatMessage>& history) {
    return client.chat(history, {}, {}, {});
  }

  test::LoopbackServer server_;
};

TEST_F(AnthropicProviderTest, AnAnswerStreamsInOrderBlockByBlock) {
  const std::string stream = events({
      {"message_start", R"({"type":"message_start","message":{"id":"m1","usage":{"input_tokens":12,"output_tokens":1}}})"},
      {"content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}})"},
      {"content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"Let me "}})"},
      {"content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"look."}})"},
      {"content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"c2ln"}})"},
      {"content_block_stop", R"({"type":"content_block_stop","index":0})"},
      {"ping", R"({"type":"ping"})"},
      {"content_block_start", R"({"type":"content_block_start","index":1,"content_block":{"type":"text","text":""}})"},
      {"content_block_delta", R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"Reading "}})"},
      {"content_block_delta", R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"it."}})"},
      {"content_block_stop", R"({"type":"content_block_stop","index":1})"},
      {"content_block_start", R"({"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"toolu_1","name":"read_file","input":{}}})"},
      {"content_block_delta", R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"{\"pa"}})"},
      {"content_block_delta", R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"th\": \"a.txt\"}"}})"},
      {"content_block_stop", R"({"type":"content_block_stop","index":2})"},
      {"message_delta", R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":30}})"},
      {"message_stop", R"({"type":"message_stop"})"},
  });
  server_.post("/v1/messages", test::stream_chunks(server_, chunks_of(stream, 37)));
  ASSERT_TRUE(server_.start());
  auto answer = chat(provider(), {ChatMessage{.role = MessageRole::User, .content = "read a.txt"}});
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  EXPECT_EQ(drain(**answer),
            joined_text(Items{stream::ThinkingDelta{"Let me "}, stream::ThinkingDelta{"look."},
                   stream::ThinkingBlock{Thinking{"Let me look.", "c2ln"}},
                   raw(R"({"type":"thinking","thinking":"Let me look.","signature":"c2ln"})"),
                   stream::TextDelta{"Reading "}, stream::TextDelta{"it."}, streamed(R"({"type":"text"})", 11),
                   stream::ToolCall{{.id = "toolu_1", .name = "read_file", .arguments = R"({"path": "a.txt"})"}},
                   raw(R"({"type":"tool_use","id":"toolu_1","name":"read_file","input":{"path":"a.txt"}})"),
                   stream::Usage{{12, 30, 42}}}));
}

TEST_F(AnthropicProviderTest, AStreamCutAfterABlockGivesTheBlockThenInterrupted) {
  const std::string stream = events({
      {"message_start", R"({"type":"message_start","message":{"usage":{"input_tokens":3}}})"},
      {"content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"},
      {"content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"}})"},
      {"content_block_stop", R"({"type":"content_block_stop","index":0})"},
  });
  server_.post("/v1/messages", test::stream_chunks(server_, chunks_of(stream, 50)));
  ASSERT_TRUE(server_.start());
  auto answer = chat(provider(), {ChatMessage{.role = MessageRole::User, .content = "hi"}});
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  EXPECT_EQ(drain(**answer), joined_text(Items{stream::TextDelta{"Hi"}, streamed(R"({"type":"text"})", 2),
                                    stream::Error{"stream interrupted"}}));
}

TEST_F(AnthropicProviderTest, TheServerReceivesTheGoldenBodyAndHeaders) {
  server_.post("/v1/messages", test::stream_chunks(server_, {kMinimalAnswer}));
  ASSERT_TRUE(server_.start());
  const std::vector<ChatMessage> history = {
      ChatMessage{.role = MessageRole::System, .content = "You are alice."},
      ChatMessage{.role = MessageRole::User, .content = "hi all"},
      assistant_message("hello from bob", "bob"),
      assistant_message("hello from alice", "alice"),
      ChatMessage{.role = MessageRole::User, .content = "thanks"},
  };
  const std::pair<config::OtherAgentRole, std::string_view> cases[] = {
      {config::OtherAgentRole::User,
       R"({"max_tokens":64000,"messages":[{"content":"[user] hi all\n\n[bob] hello from bob","role":"user"},)"
       R"({"content":"hello from alice","role":"assistant"},{"content":"[user] thanks","role":"user"}],)"
       R"("model":"claude-sonnet-4-6","stream":true,"system":"You are alice."})"},
      {config::OtherAgentRole::Assistant,
       R"({"max_tokens":64000,"messages":[{"content":"[user] hi all","role":"user"},)"
       R"({"content":"[bob] hello from bob\n\nhello from alice","role":"assistant"},)"
       R"({"content":"[user] thanks","role":"user"}],"model":"claude-sonnet-4-6","stream":true,)"
       R"("system":"You are alice."})"},
  };
  for (const auto& [role, golden] : cases) {
    auto answer = chat(provider(role), history);
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    EXPECT_EQ(drain(**answer), joined_text(Items{stream::Usage{{0, 0, 0}}}));
  }
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const auto& request = requests[i];
    EXPECT_EQ(request.body, cases[i].second);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/messages");
    EXPECT_EQ(request.header("x-api-key"), kKey);
    EXPECT_EQ(request.header_values("anthropic-version"), (std::vector<std::string>{"2023-06-01", "extra"}));
    EXPECT_EQ(request.header("x-team"), "blue");
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_FALSE(request.header("authorization").has_value());
  }
}

TEST_F(AnthropicProviderTest, NoErrorTextShowsTheKey) {
  server_.post("/v1/messages", [](const httplib::Request& request, httplib::Response& response) {
    response.status = 401;
    response.set_content(R"({"error":{"message":"invalid x-api-key )" + request.get_header_value("x-api-key") + R"("}})",
                         "application/json");
  });
  ASSERT_TRUE(server_.start());
  const std::vector<ChatMessage> history = {ChatMessage{.role = MessageRole::User, .content = "hi"}};
  const auto echoed = chat(provider(), history);
  ASSERT_FALSE(echoed.has_value());
  EXPECT_EQ(echoed.error().message(), "authentication error: 401 Unauthorized: invalid x-api-key [redacted]");

  const auto port = server_.port();
  server_.stop();
  AnthropicProvider refused({.messages = {.agent_name = "alice", .model = "claude-sonnet-4-6", .api_key = std::string(kKey)},
                             .base_url = "http://127.0.0.1:" + std::to_string(port)});
  const auto failed = refused.chat(history, {}, {}, {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), LlmError::Kind::Network);
  EXPECT_TRUE(failed.error().message().starts_with("network error: ")) << failed.error().message();
  EXPECT_EQ(failed.error().message().find(kKey), std::string::npos);
}

// A server may echo the key inside the stream as well: in an error event or a refusal.
TEST_F(AnthropicProviderTest, NoStreamItemShowsTheKey) {
  const std::string key(kKey);
  const std::string start = R"({"type":"message_start","message":{"usage":{"input_tokens":3}}})";
  const std::string error_event =
      R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded for key )" + key + R"("}})";
  const std::string refusal = R"({"type":"message_delta","delta":{"stop_reason":"refusal","stop_details":)"
                              R"({"category":"cyber","explanation":"will not use )" + key + R"("}}})";
  struct Case {
    std::string stream;
    Items items;
  };
  const Case cases[] = {
      {events({{"message_start", start}, {"error", error_event}}),
       {stream::Error{"Overloaded for key [redacted]"}}},
      {events({{"message_start", start}, {"message_delta", refusal}, {"message_stop", R"({"type":"message_stop"})"}}),
       {stream::Refusal{"cyber", "will not use [redacted]"}, stream::Usage{{3, 0, 3}}}},
  };
  std::atomic<std::size_t> served{0};
  server_.post("/v1/messages", [&](const httplib::Request& request, httplib::Response& response) {
    test::stream_chunks(server_, {cases[served++].stream})(request, response);
  });
  ASSERT_TRUE(server_.start());
  const auto client = provider();
  for (const auto& c : cases) {
    auto answer = chat(client, {ChatMessage{.role = MessageRole::User, .content = "hi"}});
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    EXPECT_EQ(drain(**answer), joined_text(c.items));
  }
}

TEST_F(AnthropicProviderTest, SeveralThreadsMayChatAtOnce) {
  server_.post("/v1/messages", test::stream_chunks(server_, {kMinimalAnswer}));
  ASSERT_TRUE(server_.start());
  const auto shared = provider();
  const std::vector<ChatMessage> history = {ChatMessage{.role = MessageRole::User, .content = "hi"}};
  std::vector<Items> results(4);
  {
    std::vector<std::jthread> threads;
    for (auto& result : results) {
      threads.emplace_back([&shared, &history, &result] {
        auto answer = shared.chat(history, {}, {}, {});
        if (answer) result = drain(**answer);
      });
    }
  }
  for (const auto& result : results) EXPECT_EQ(result, (Items{stream::Usage{{0, 0, 0}}}));
}

}  // namespace
}  // namespace zarn::llm::anthropic
