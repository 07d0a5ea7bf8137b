#include "llm/provider_factory.hpp"

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "llm/anthropic/provider.hpp"
#include "llm/vertex_anthropic/provider.hpp"

namespace zarn::llm {
namespace {

platform::http::Headers header_pairs(const std::optional<config::StringMap>& headers) {
  platform::http::Headers pairs;
  if (!headers) return pairs;
  for (const auto& [name, value] : *headers) pairs.push_back({name, value});
  return pairs;
}

}  // namespace

[[nodiscard]] std::expected<SharedProvider, std::string> make_provider(const config::AgentConfig& entry,
                                                                       const config::ProviderConfig& provider, std::string api_key,
                                                                       const config::Settings& settings) {
  anthropic::MessagesClientOptions messages{
      .agent_name = entry.name,
      .model = entry.model,
      .api_key = std::move(api_key),
      .extra_headers = header_pairs(provider.extra_headers),
      .retry = settings.retry,
      .enable_thinking = entry.enable_thinking,
      .enable_web_search = entry.enable_web_search,
      .thinking_effort = entry.thinking_effort,
      .other_agent_role = settings.other_agent_role,
  };
  switch (provider.type) {
    case config::ProviderType::Anthropic:
      return std::make_shared<const anthropic::AnthropicProvider>(anthropic::AnthropicProviderOptions{
          .messages = std::move(messages),
          .base_url = provider.base_url.value_or(std::string(anthropic::kDefaultBaseUrl)),
      });
    case config::ProviderType::VertexAnthropic:
      return std::make_shared<const vertex_anthropic::VertexAnthropicProvider>(
          vertex_anthropic::VertexAnthropicProviderOptions{
              .messages = std::move(messages),
              .vertex_project = *provider.vertex_project,
              .vertex_location = *provider.vertex_location,
              .base_url = provider.base_url,
          });
    case config::ProviderType::OpenAi:
    case config::ProviderType::Google:
      break;
  }
  return std::unexpected(fmt::format("Agent '{}': provider type '{}' is not supported yet, skipped", entry.name,
                                     config::to_text(provider.type)));
}

}  // namespace zarn::llm
