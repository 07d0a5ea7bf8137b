#include "llm/provider_factory.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "llm/anthropic/provider.hpp"
#include "llm/google/provider.hpp"
#include "llm/openai_chat/provider.hpp"
#include "llm/openai_responses/provider.hpp"
#include "llm/vertex_anthropic/provider.hpp"
#include "support/loopback_server.hpp"
#include "support/streaming.hpp"

namespace zarn::llm {
namespace {

using ::testing::ElementsAre;

config::AgentConfig agent_on(std::string provider) {
  config::AgentConfig entry;
  entry.name = "alice";
  entry.display_name = "Alice";
  entry.provider = std::move(provider);
  entry.model = "m";
  return entry;
}

config::ProviderConfig provider_of(config::ProviderType type, std::optional<std::string> base_url = std::nullopt) {
  config::ProviderConfig provider;
  provider.type = type;
  provider.api_key = "k";
  provider.base_url = std::move(base_url);
  return provider;
}

template <class Client>
const Client& as(const SharedProvider& provider) {
  const auto* client = dynamic_cast<const Client*>(provider.get());
  EXPECT_NE(client, nullptr);
  return *client;
}

TEST(StripV1Suffix, RemovesEveryTrailingV1) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {{"https://h/v1", "https://h"}, {"https://h/v1/v1", "https://h"},
                        {"https://h/x/v1", "https://h/x"}, {"https://h/v10", "https://h/v10"},
                        {"https://h", "https://h"}, {"/v1", ""}};
  for (const auto& c : cases) EXPECT_EQ(strip_v1_suffix(std::string(c.in)), c.out) << c.in;
}

TEST(PresetModels, ListEachTypesModelsInOrder) {
  EXPECT_THAT(preset_models(config::ProviderType::OpenAi), ElementsAre("gpt-5.5", "gpt-5.4", "gpt-5.4-mini", "gpt-5.4-nano"));
  EXPECT_THAT(preset_models(config::ProviderType::Anthropic),
              ElementsAre("claude-fable-5", "claude-opus-4-8", "claude-opus-4-7", "claude-opus-4-6", "claude-sonnet-4-6",
                          "claude-haiku-4-5-20251001"));
  EXPECT_THAT(preset_models(config::ProviderType::Google),
              ElementsAre("gemini-3.1-pro-preview", "gemini-3.1-flash-lite-preview"));
  EXPECT_THAT(preset_models(config::ProviderType::VertexAnthropic),
              ElementsAre("claude-opus-4-8", "claude-opus-4-7", "claude-opus-4-6", "claude-sonnet-4-6",
                          "claude-haiku-4-5@20251001"));
}

TEST(MakeProvider, AnthropicKeepsV1AndEveryAgentGetsItsOwnClient) {
  const config::Settings settings;
  auto entry = agent_on("a");
  entry.api_type = config::ApiType::Responses;  // only read for openai
  const auto provider = provider_of(config::ProviderType::Anthropic, "https://proxy.example/v1/");
  const SharedProvider first = make_provider(entry, provider, "k", settings);
  const SharedProvider second = make_provider(entry, provider, "k", settings);
  const auto& one = as<anthropic::AnthropicProvider>(first);
  const auto& two = as<anthropic::AnthropicProvider>(second);
  EXPECT_EQ(one.url(), "https://proxy.example/v1/v1/messages");
  EXPECT_NE(one.options().messages.client, two.options().messages.client);

  const SharedProvider plain = make_provider(entry, provider_of(config::ProviderType::Anthropic), "k", settings);
  EXPECT_EQ(as<anthropic::AnthropicProvider>(plain).url(), "https://api.anthropic.com/v1/messages");
}

TEST(MakeProvider, ChoosesTheClientByTypeAndApiType) {
  const config::Settings settings;
  struct Case {
    config::ProviderType type;
    std::optional<config::ApiType> api_type;
    std::string_view client;
  };
  const Case cases[] = {
      {config::ProviderType::OpenAi, config::ApiType::Responses, "responses"},
      {config::ProviderType::OpenAi, config::ApiType::Chat, "chat"},
      {config::ProviderType::OpenAi, std::nullopt, "chat"},
      {config::ProviderType::Anthropic, config::ApiType::Responses, "anthropic"},
      {config::ProviderType::Google, config::ApiType::Chat, "google"},
      {config::ProviderType::VertexAnthropic, std::nullopt, "vertex-anthropic"},
  };
  for (const auto& c : cases) {
    auto entry = agent_on("p");
    entry.api_type = c.api_type;
    auto provider = provider_of(c.type);
    provider.vertex_project = "proj";
    provider.vertex_location = "us-east5";
    const SharedProvider client = make_provider(entry, provider, "k", settings);
    const LlmProvider* raw = client.get();
    std::string_view made = "?";
    if (dynamic_cast<const openai_responses::OpenAiResponsesProvider*>(raw)) made = "responses";
    if (dynamic_cast<const openai_chat::OpenAiChatProvider*>(raw)) made = "chat";
    if (dynamic_cast<const anthropic::AnthropicProvider*>(raw)) made = "anthropic";
    if (dynamic_cast<const google::GoogleProvider*>(raw)) made = "google";
    if (dynamic_cast<const vertex_anthropic::VertexAnthropicProvider*>(raw)) made = "vertex-anthropic";
    EXPECT_EQ(made, c.client) << config::to_text(c.type);
  }
}

TEST(MakeProvider, OpenAiBaseUrlsLoseTheirSlashesAndV1) {
  const config::Settings settings;
  struct Case {
    std::optional<std::string> base_url;
    std::string_view url;
  };
  const Case cases[] = {
      {std::nullopt, "https://api.openai.com/v1/chat/completions"},
      {"https://h.example/v1/", "https://h.example/v1/chat/completions"},
      {"https://h.example/v1/v1", "https://h.example/v1/chat/completions"},
      {"https://h.example/x/v1", "https://h.example/x/v1/chat/completions"},
      {"https://h.example/x//", "https://h.example/x/v1/chat/completions"},
  };
  for (const auto& c : cases) {
    const SharedProvider client =
        make_provider(agent_on("o"), provider_of(config::ProviderType::OpenAi, c.base_url), "k", settings);
    EXPECT_EQ(as<openai_chat::OpenAiChatProvider>(client).url(), c.url) << c.base_url.value_or("(none)");
  }
  auto two = new_openai_responses_provider({.agent_name = "a", .model = "m", .api_key = "k", .extra_headers = {},
                                            .base_url = "https://h.example/v1", .retry = {},
                                            .other_agent_role = config::OtherAgentRole::User, .enable_thinking = false,
                                            .enable_web_search = false, .thinking_effort = std::nullopt});
  EXPECT_EQ(as<openai_responses::OpenAiResponsesProvider>(two).options().base_url, "https://h.example");
}

TEST(MakeProvider, GoogleModesAndTheV1betaFlag) {
  const config::Settings settings;
  struct Case {
    std::optional<std::string> base_url;
    std::optional<std::string> project;
    std::optional<std::string> location;
    bool vertex;
    bool v1beta;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, false, true},
      {"https://proxy.example/v1beta/", std::nullopt, std::nullopt, false, true},
      {"https://proxy.example/v1", std::nullopt, std::nullopt, false, false},
      {std::nullopt, "proj", std::nullopt, false, true},
      {std::nullopt, "proj", "us-central1", true, true},
  };
  for (const auto& c : cases) {
    auto provider = provider_of(config::ProviderType::Google, c.base_url);
    provider.vertex_project = c.project;
    provider.vertex_location = c.location;
    const SharedProvider held = make_provider(agent_on("g"), provider, "k", settings);
    const auto& client = as<google::GoogleProvider>(held);
    EXPECT_EQ(client.vertex_mode(), c.vertex) << c.base_url.value_or("(none)");
    EXPECT_EQ(client.base_has_v1beta(), c.v1beta) << c.base_url.value_or("(none)");
    if (c.base_url) {
      EXPECT_FALSE(client.options().base_url->ends_with('/'));
    }
  }
}

// One server behind two providers (a proxy, say) echoes the first one's key in the second one's
// failures: in a failed head and in an error event of its stream. Neither text shows it, for as
// long as the first provider lives.
TEST(MakeProvider, OneProvidersKeyIsMaskedInAnothersErrors) {
  const std::string anthropic_key = "sk-ant-first-0123456789";
  const std::string openai_key = "sk-oai-second-9876543210";
  test::LoopbackServer server;
  std::atomic<int> served{0};
  server.post("/v1/chat/completions", [&](const httplib::Request& request, httplib::Response& response) {
    const std::string echoed = "you also sent " + anthropic_key + " to " + request.get_header_value("authorization");
    if (served++ == 0) {
      response.status = 400;
      response.set_content(R"({"error":{"message":")" + echoed + R"("}})", "application/json");
      return;
    }
    test::stream_chunks(server, {test::sse_event(R"({"error":{"message":")" + echoed + R"("}})")})(request,
                                                                                                   response);
  });
  ASSERT_TRUE(server.start());
  const config::Settings settings;
  auto anthropic = provider_of(config::ProviderType::Anthropic, server.url("/"));
  auto openai = provider_of(config::ProviderType::OpenAi, server.url("/"));
  auto first = make_provider(agent_on("a"), anthropic, anthropic_key, settings);
  const auto second = make_provider(agent_on("o"), openai, openai_key, settings);
  const std::vector<ChatMessage> history = {ChatMessage{.role = MessageRole::User, .content = "hi"}};

  const auto refused = second->chat(history, {}, {}, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "API error: 400 Bad Request: you also sent [redacted] to Bearer [redacted]");
  auto answer = second->chat(history, {}, {}, {});
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  std::vector<LlmStreamEvent> items;
  while (auto item = (*answer)->next()) items.push_back(std::move(*item));
  EXPECT_EQ(items, (std::vector<LlmStreamEvent>{stream::Error{"you also sent [redacted] to Bearer [redacted]"}}));

  // Once the first provider is gone its key is nobody's secret any more.
  first.reset();
  served = 0;
  const auto after = second->chat(history, {}, {}, {});
  ASSERT_FALSE(after.has_value());
  EXPECT_NE(after.error().message().find(anthropic_key), std::string::npos) << after.error().message();
}

}  // namespace
}  // namespace zarn::llm
