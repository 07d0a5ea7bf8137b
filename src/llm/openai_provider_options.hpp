#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "config/records.hpp"
#include "llm/default_hosts.hpp"
#include "llm/openai_request_options.hpp"
#include "llm/send.hpp"
#include "platform/http/client.hpp"
#include "platform/runtime/clock.hpp"

namespace zarn::llm {

// What both OpenAI clients (Chat Completions and Responses) are made of.
struct OpenAiProviderOptions {
  std::string base_url = std::string(hosts::kOpenAiRoot);  // without "/v1"; trailing "/" removed
  std::string api_key{};
  std::string model{};
  std::string agent_name{};
  platform::http::Headers extra_headers{};  // sent in this order
  config::RetryConfig retry{};
  config::OtherAgentRole other_agent_role = config::OtherAgentRole::User;
  bool enable_thinking = false;
  bool enable_web_search = false;
  std::optional<config::ThinkingEffort> thinking_effort{};
  std::shared_ptr<const platform::http::HttpClient> client{};  // null: a client of its own
  const platform::runtime::Clock* clock = nullptr;             // waits between retries; null: system
};

// The request body's settings.
OpenAiRequestOptions openai_request_options(const OpenAiProviderOptions& options);

// The root without its trailing "/", and a client of its own when none was given.
void prepare_openai_options(OpenAiProviderOptions& options);

// The streaming POST both clients send: the bearer token, the configured headers, the retries, the
// key masked in what the retry callback hears.
SendRequest openai_send_request(const OpenAiProviderOptions& options, std::string url, std::string label,
                                std::string body, const RetryCallback& on_status, std::stop_token stop);

}  // namespace zarn::llm
