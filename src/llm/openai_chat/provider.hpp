#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/records.hpp"
#include "llm/default_hosts.hpp"
#include "llm/openai_provider_options.hpp"
#include "llm/openai_chat/request.hpp"
#include "llm/provider.hpp"
#include "platform/http/client.hpp"
#include "platform/runtime/clock.hpp"

// The OpenAI Chat Completions API (and services compatible with it): POST
// {base_url}/v1/chat/completions with a bearer token, streamed.
//
//   auto provider = std::make_shared<const OpenAiChatProvider>(OpenAiChatProviderOptions{
//       .base_url = "https://api.openai.com", .api_key = key, .model = "gpt-5.4", .agent_name = "alice"});
//   auto stream = provider->chat(history, tools, agent.sampling, on_retry);
namespace zarn::llm::openai_chat {

inline constexpr std::string_view kDefaultBaseUrl = hosts::kOpenAiRoot;

using OpenAiChatProviderOptions = OpenAiProviderOptions;

class OpenAiChatProvider final : public LlmProvider {
 public:
  explicit OpenAiChatProvider(OpenAiChatProviderOptions options);

  [[nodiscard]] std::expected<std::unique_ptr<LlmStream>, LlmError> chat(std::span<const ChatMessage> messages,
                                                                         std::span<const tools::ToolDefinition> tools,
                                                                         const config::SamplingConfig& sampling,
                                                                         const RetryCallback& on_status,
                                                                         std::stop_token stop = {}) const override;

  const OpenAiChatProviderOptions& options() const { return options_; }
  std::string url() const { return options_.base_url + "/v1/chat/completions"; }
  // The compact JSON body chat sends for these arguments.
  std::string request_body(std::span<const ChatMessage> messages, std::span<const tools::ToolDefinition> tools,
                           const config::SamplingConfig& sampling) const;

 private:
  OpenAiChatProviderOptions options_;
};

}  // namespace zarn::llm::openai_chat
