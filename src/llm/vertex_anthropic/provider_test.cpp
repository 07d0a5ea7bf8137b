/*
 * Checks the Vertex AI provider in two ways: the URL tests compare built strings without any
 * network, while the fixture tests run real chats against a loopback HTTP server. options_for
 * supplies the same project, model and token throughout, so a test differs only in its location
 * and proxy root. In the fixture tests a route is registered first, then the server is started,
 * then the provider is pointed at it through base_url. What the server recorded, or the events and
 * errors the chat returned, are then compared exactly.
 */
#include "llm/vertex_anthropic/provider.hpp"

#include <gtest/gtest.h>

#include "support/loopback_server.hpp"
#include "support/streaming.hpp"

namespace zarn::llm::vertex_anthropic {
namespace {

// The masking tests put this exact text into server replies and expect [redacted] in its place.
constexpr std::string_view kToken = "ya29.secret-access-token";
constexpr std::string_view kModel = "claude-haiku-4-5@20251001";

// Without base_url the URL comes from the location; with it, requests go to the loopback server.
// The extra header is there so the sending test can see that caller headers arrive.
VertexAnthropicProviderOptions options_for(std::string location, std::optional<std::string> base_url = {}) {
  return {.messages = {.agent_name = "alice",
                       .model = std::string(kModel),
                       .api_key = std::string(kToken),
                       .extra_headers = {{"x-goog-user-project", "billing"}}},
          .vertex_project = "my-project",
          .vertex_location = std::move(location),
          .base_url = std::move(base_url)};
}

TEST(VertexAnthropicUrl, LocationsPickTheirHosts) {
  const std::string path = "/projects/my-project/locations/{}/publishers/anthropic/models/"
                           "claude-haiku-4-5@20251001:streamRawPredict";
  // Copies the template before filling it, because replace edits in place and each case needs the
  // "{}" again.
  const auto with_location = [&](std::string_view location) {
    auto filled = path;
    return filled.replace(filled.find("{}"), 2, location);
  };
  // "global" has no host prefix, "us" and "eu" have hosts of their own, and anything else becomes
  // a "<location>-" prefix. The match is case-sensitive, so "US" takes the prefix form: url() only
  // builds the string, and refusing such a location is left to chat().
  const std::pair<std::string, std::string> cases[] = {
      {"us-central1", "https://us-central1-aiplatform.googleapis.com/v1" + with_location("us-central1")},
      {"global", "https://aiplatform.googleapis.com/v1" + with_location("global")},
      {"us", "https://aiplatform.us.rep.googleapis.com/v1" + with_location("us")},
      {"eu", "https://aiplatform.eu.rep.googleapis.com/v1" + with_location("eu")},
      {"US", "https://US-aiplatform.googleapis.com/v1" + with_location("US")},
  };
  for (const auto& [location, url] : cases) {
    EXPECT_EQ(VertexAnthropicProvider(options_for(location)).url(), url) << location;
  }
}

TEST(VertexAnthropicUrl, AProxyRootMayCarryItsV1) {
  // Trailing slashes are dropped and "/v1" is added only when the root does not end in it:
  // "/v1///" gives one "/v1", while "/api/" gives "/api/v1".
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"https://proxy.test/v1", "https://proxy.test/v1/projects/p"},
      {"https://proxy.test", "https://proxy.test/v1/projects/p"},
      {"https://proxy.test/v1///", "https://proxy.test/v1/projects/p"},
      {"https://proxy.test/api/", "https://proxy.test/api/v1/projects/p"},
      {"/v1", "/v1/projects/p"},
  };
  for (const auto& [base, url] : cases) EXPECT_EQ(vertex_anthropic_url(base, "global", "/projects/p"), url) << *base;
}

TEST(VertexAnthropicUrl, PathSegmentsArePercentEncoded) {
  // The slash in the project must become %2F, or ".." would be a path segment of its own. "?" and
  // "#" would otherwise end the path early; "@" stays as it is, since model names carry it before
  // their date.
  EXPECT_EQ(vertex_anthropic_chat_path("my project/..", "us-east5", "claude-opus-4-6@2026?x#y"),
            "/projects/my%20project%2F../locations/us-east5/publishers/anthropic/models/"
            "claude-opus-4-6@2026%3Fx%23y:streamRawPredict");
}

class VertexAnthropicProviderTest : public ::testing::Test {
 protected:
  test::LoopbackServer server_;
  // The provider speaks as "alice", so her message stays an assistant turn, while bob's is folded
  // into the user turn with a name tag.
  const std::vector<ChatMessage> history_ = {
      ChatMessage{.role = MessageRole::System, .content = "Be brief."},
      ChatMessage{.role = MessageRole::User, .content = "hi"},
      assistant_message("hey", "bob"),
      assistant_message("hello", "alice"),
  };
};

TEST_F(VertexAnthropicProviderTest, SendsTheBodyWithoutModelToStreamRawPredictWithABearerToken) {
  server_.post(R"(/v1/projects/.*)",
               test::stream_chunks(server_, {test::sse_event(R"({"type":"message_stop"})", "message_stop")}));
  ASSERT_TRUE(server_.start());
  const VertexAnthropicProvider provider(options_for("us-east5", server_.url("/")));
  auto answer = provider.chat(history_, {}, {}, {});
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  // The stream holds no token counts, so the usage reported at its end is all zeros.
  EXPECT_EQ((*answer)->next(), LlmStreamEvent(stream::Usage{{0, 0, 0}}));

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.target,
            "/v1/projects/my-project/locations/us-east5/publishers/anthropic/models/"
            "claude-haiku-4-5@20251001:streamRawPredict");
  // The comparison is on the whole text, so it also fixes the key order. With no tools given there
  // is no "tools" key.
  EXPECT_EQ(request.body,
            R"({"anthropic_version":"vertex-2023-10-16","max_tokens":64000,)"
            R"("messages":[{"content":"[user] hi\n\n[bob] hey","role":"user"},{"content":"hello","role":"assistant"}],)"
            R"("stream":true,"system":"Be brief."})");
  EXPECT_EQ(request.header("authorization"), "Bearer " + std::string(kToken));
  EXPECT_EQ(request.header("x-goog-user-project"), "billing");
  EXPECT_FALSE(request.header("x-api-key").has_value());
  EXPECT_FALSE(request.header("anthropic-version").has_value());
}

TEST_F(VertexAnthropicProviderTest, AMalformedLocationIsRefusedBeforeAnythingIsSent) {
  server_.post(R"(/.*)", [](const httplib::Request&, httplib::Response& response) { response.status = 500; });
  ASSERT_TRUE(server_.start());
  for (const std::string location : {"US", "", "us-central1.evil.test", "evil.test/x", "eu?", "us central1"}) {
    // The check has to hold with a proxy root too, although the location then plays no part in
    // choosing the host.
    for (const auto& base_url : {std::optional<std::string>{}, std::optional<std::string>{server_.url("/")}}) {
      const VertexAnthropicProvider provider(options_for(location, base_url));
      const auto answer = provider.chat(history_, {}, {}, {});
      ASSERT_FALSE(answer.has_value()) << location;
      EXPECT_EQ(answer.error().kind(), LlmError::Kind::Api);
      // The prefix tells this local refusal from an error made out of the server's 500 reply.
      EXPECT_TRUE(answer.error().message().starts_with("API error: invalid vertex_location")) << answer.error().message();
    }
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(VertexAnthropicProviderTest, NoErrorTextShowsTheToken) {
  server_.post(R"(/v1/projects/.*)", [](const httplib::Request& request, httplib::Response& response) {
    response.status = 403;
    response.set_content("token " + request.get_header_value("Authorization") + " expired", "text/plain");
  });
  ASSERT_TRUE(server_.start());
  const auto answer = VertexAnthropicProvider(options_for("global", server_.url("/"))).chat(history_, {}, {}, {});
  ASSERT_FALSE(answer.has_value());
  // Only the token itself is replaced; the rest of the echoed body, "Bearer" included, stays
  // readable.
  EXPECT_EQ(answer.error().message(), "authentication error: 403 Forbidden: token Bearer [redacted] expired");
}

TEST_F(VertexAnthropicProviderTest, AnErrorEventEchoingTheTokenShowsItMasked) {
  const std::string error = R"({"type":"error","error":{"type":"invalid_request_error","message":"token )" +
                            std::string(kToken) + R"( lacks scope"}})";
  server_.post(R"(/v1/projects/.*)",
               test::stream_chunks(server_, {test::sse_event(R"({"type":"message_start","message":{}})", "message_start") +
                                             test::sse_event(error, "error")}));
  ASSERT_TRUE(server_.start());
  // The provider is a temporary, gone before next() runs, so the stream must not depend on it. The
  // reply's status is a success, which is why the error shows up in next() and not in chat().
  auto answer = VertexAnthropicProvider(options_for("global", server_.url("/"))).chat(history_, {}, {}, {});
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  EXPECT_EQ((*answer)->next(), LlmStreamEvent(stream::Error{"token [redacted] lacks scope"}));
  EXPECT_FALSE((*answer)->next().has_value());
}

}  // namespace
}  // namespace zarn::llm::vertex_anthropic
