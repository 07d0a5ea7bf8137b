#include "llm/provider_factory.hpp"

#include <memory>
#include <utility>

#include "llm/anthropic/provider.hpp"
#include "llm/default_hosts.hpp"
#include "llm/google/provider.hpp"
#include "llm/openai_chat/provider.hpp"
#include "llm/openai_responses/provider.hpp"
#include "llm/redaction.hpp"
#include "llm/request_helpers.hpp"
#include "llm/vertex_anthropic/provider.hpp"

namespace zarn::llm {
namespace {

platform::http::Headers header_pairs(const std::optional<config::StringMap>& headers) {
  platform::http::Headers pairs;
  if (!headers) return pairs;
  for (const auto& [name, value] : *headers) pairs.push_back({name, value});
  return pairs;
}

std::string openai_base_url(const std::optional<std::string>& configured) {
  std::string url = configured.value_or(std::string(hosts::kOpenAiRoot));
  strip_trailing_slashes(url);
  return strip_v1_suffix(std::move(url));
}

OpenAiProviderOptions openai_options(OpenAiClientOptions options) {
  return OpenAiProviderOptions{.base_url = openai_base_url(options.base_url),
                               .api_key = std::move(options.api_key),
                               .model = std::move(options.model),
                               .agent_name = std::move(options.agent_name),
                               .extra_headers = std::move(options.extra_headers),
                               .retry = options.retry,
                               .other_agent_role = options.other_agent_role,
                               .enable_thinking = options.enable_thinking,
                               .enable_web_search = options.enable_web_search,
                               .thinking_effort = options.thinking_effort,
                               .client = std::make_shared<const platform::http::HttpClient>(),
                               .clock = nullptr};
}

OpenAiClientOptions openai_client_options(const config::AgentConfig& entry, const config::ProviderConfig& provider,
                                          std::string api_key, const config::Settings& settings) {
  return OpenAiClientOptions{.agent_name = entry.name,
                             .model = entry.model,
                             .api_key = std::move(api_key),
                             .extra_headers = header_pairs(provider.extra_headers),
                             .base_url = provider.base_url,
                             .retry = settings.retry,
                             .other_agent_role = settings.other_agent_role,
                             .enable_thinking = entry.enable_thinking,
                             .enable_web_search = entry.enable_web_search,
                             .thinking_effort = entry.thinking_effort};
}

}  // namespace

SharedProvider new_openai_chat_provider(OpenAiClientOptions options) {
  return std::make_shared<const openai_chat::OpenAiChatProvider>(
      openai_options(std::move(options)));
}

SharedProvider new_openai_responses_provider(OpenAiClientOptions options) {
  return std::make_shared<const openai_responses::OpenAiResponsesProvider>(
      openai_options(std::move(options)));
}

namespace {

SharedProvider google_provider(const config::AgentConfig& entry, const config::ProviderConfig& provider,
                               std::string api_key, const config::Settings& settings) {
  std::optional<std::string> base_url = provider.base_url;
  if (base_url) strip_trailing_slashes(*base_url);
  return std::make_shared<const google::GoogleProvider>(google::GoogleProviderOptions{
      .agent_name = entry.name,
      .model = entry.model,
      .api_key = std::move(api_key),
      .extra_headers = header_pairs(provider.extra_headers),
      .vertex_project = provider.vertex_project,
      .vertex_location = provider.vertex_location,
      .base_url = std::move(base_url),
      .retry = settings.retry,
      .enable_thinking = entry.enable_thinking,
      .enable_web_search = entry.enable_web_search,
      .thinking_effort = entry.thinking_effort,
      .other_agent_role = settings.other_agent_role,
      .client = std::make_shared<const platform::http::HttpClient>(),
      .clock = nullptr,
      .hosts = {},
      .ca_file = std::nullopt});
}

anthropic::MessagesClientOptions messages_options(const config::AgentConfig& entry,
                                                  const config::ProviderConfig& provider, std::string api_key,
                                                  const config::Settings& settings) {
  return anthropic::MessagesClientOptions{
      .agent_name = entry.name,
      .model = entry.model,
      .api_key = std::move(api_key),
      .extra_headers = header_pairs(provider.extra_headers),
      .retry = settings.retry,
      .enable_thinking = entry.enable_thinking,
      .enable_web_search = entry.enable_web_search,
      .thinking_effort = entry.thinking_effort,
      .other_agent_role = settings.other_agent_role,
      .client = std::make_shared<const platform::http::HttpClient>(),
  };
}

SharedProvider new_provider(const config::AgentConfig& entry, const config::ProviderConfig& provider,
                            std::string api_key, const config::Settings& settings) {
  switch (provider.type) {
    case config::ProviderType::OpenAi: {
      auto options = openai_client_options(entry, provider, std::move(api_key), settings);
      if (entry.api_type == config::ApiType::Responses) return new_openai_responses_provider(std::move(options));
      return new_openai_chat_provider(std::move(options));
    }
    case config::ProviderType::Google: return google_provider(entry, provider, std::move(api_key), settings);
    case config::ProviderType::Anthropic:
      return std::make_shared<const anthropic::AnthropicProvider>(anthropic::AnthropicProviderOptions{
          .messages = messages_options(entry, provider, std::move(api_key), settings),
          .base_url = provider.base_url.value_or(std::string(anthropic::kDefaultBaseUrl)),
      });
    case config::ProviderType::VertexAnthropic:
      // init_agents leaves out an agent whose provider lacks either.
      return std::make_shared<const vertex_anthropic::VertexAnthropicProvider>(
          vertex_anthropic::VertexAnthropicProviderOptions{
              .messages = messages_options(entry, provider, std::move(api_key), settings),
              .vertex_project = provider.vertex_project.value_or(""),
              .vertex_location = provider.vertex_location.value_or(""),
              .base_url = provider.base_url,
          });
  }
  return nullptr;
}

}  // namespace

SharedProvider make_provider(const config::AgentConfig& entry, const config::ProviderConfig& provider,
                             std::string api_key, const config::Settings& settings) {
  // Another provider's server may echo this key: every provider masks it while this one lives.
  struct Holder {
    std::shared_ptr<const void> remembered;
    SharedProvider made;
  };
  auto remembered = remember_secret(api_key);
  auto made = new_provider(entry, provider, std::move(api_key), settings);
  if (!made) return made;
  auto holder = std::make_shared<const Holder>(Holder{std::move(remembered), std::move(made)});
  return SharedProvider(holder, holder->made.get());
}

std::string strip_v1_suffix(std::string text) {
  while (text.ends_with("/v1")) text.resize(text.size() - 3);
  return text;
}

std::vector<std::string> preset_models(config::ProviderType type) {
  switch (type) {
    case config::ProviderType::OpenAi: return {"gpt-5.5", "gpt-5.4", "gpt-5.4-mini", "gpt-5.4-nano"};
    case config::ProviderType::Anthropic:
      return {"claude-fable-5",    "claude-opus-4-8",  "claude-opus-4-7",
              "claude-opus-4-6",   "claude-sonnet-4-6", "claude-haiku-4-5-20251001"};
    case config::ProviderType::Google: return {"gemini-3.1-pro-preview", "gemini-3.1-flash-lite-preview"};
    case config::ProviderType::VertexAnthropic:
      return {"claude-opus-4-8", "claude-opus-4-7", "claude-opus-4-6", "claude-sonnet-4-6",
              "claude-haiku-4-5@20251001"};
  }
  return {};
}

}  // namespace zarn::llm
