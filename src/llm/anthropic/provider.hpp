#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "config/records.hpp"
#include "llm/anthropic/messages_call.hpp"
#include "llm/anthropic/request.hpp"
#include "llm/default_hosts.hpp"
#include "llm/provider.hpp"
#include "platform/http/client.hpp"
#include "platform/runtime/clock.hpp"

// The Anthropic Messages API: POST {base_url}/v1/messages with x-api-key, streamed.
//
//   auto provider = std::make_shared<const AnthropicProvider>(AnthropicProviderOptions{
//       .messages = {.agent_name = "alice", .model = "claude-sonnet-4-6", .api_key = key}});
//   auto stream = provider->chat(history, tools, agent.sampling, on_retry);
namespace zarn::llm::anthropic {

inline constexpr std::string_view kDefaultBaseUrl = hosts::kAnthropicRoot;

struct AnthropicProviderOptions {
  MessagesClientOptions messages;
  std::string base_url = std::string(kDefaultBaseUrl);  // trailing "/" removed by the constructor
};

class AnthropicProvider final : public LlmProvider {
 public:
  explicit AnthropicProvider(AnthropicProviderOptions options);

  [[nodiscard]] std::expected<std::unique_ptr<LlmStream>, LlmError> chat(std::span<const ChatMessage> messages,
                                                                         std::span<const tools::ToolDefinition> tools,
                                                                         const config::SamplingConfig& sampling,
                                                                         const RetryCallback& on_status,
                                                                         std::stop_token stop = {}) const override;

  const AnthropicProviderOptions& options() const { return options_; }
  std::string url() const { return options_.base_url + "/v1/messages"; }
  // The compact JSON body chat sends for these arguments.
  std::string request_body(std::span<const ChatMessage> messages, std::span<const tools::ToolDefinition> tools,
                           const config::SamplingConfig& sampling) const;

 private:
  AnthropicProviderOptions options_;
};

}  // namespace zarn::llm::anthropic
