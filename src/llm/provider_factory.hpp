#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "config/records.hpp"
#include "llm/provider.hpp"
#include "platform/http/client.hpp"

// Which protocol client serves a provider entry of the settings.
//
//   SharedProvider client = make_provider(agent, providers.at(agent.provider), std::move(key), settings);
namespace zarn::llm {

// What both OpenAI clients are built from.
struct OpenAiClientOptions {
  std::string agent_name;
  std::string model;
  std::string api_key;
  platform::http::Headers extra_headers;
  std::optional<std::string> base_url;  // as configured: "/" and "/v1" at its end are dropped
  config::RetryConfig retry;
  config::OtherAgentRole other_agent_role = config::OtherAgentRole::User;
  bool enable_thinking = false;
  bool enable_web_search = false;
  std::optional<config::ThinkingEffort> thinking_effort;
};

// Each with an HTTP client of its own.
SharedProvider new_openai_chat_provider(OpenAiClientOptions options);
SharedProvider new_openai_responses_provider(OpenAiClientOptions options);

// The client for one agent, by the provider's type (and for "openai" the agent's api_type).
SharedProvider make_provider(const config::AgentConfig& entry, const config::ProviderConfig& provider,
                             std::string api_key, const config::Settings& settings);

// "/v1" removed from the end again and again: "x/v1/v1" gives "x".
std::string strip_v1_suffix(std::string text);

// The model ids the configuration wizards offer for a provider type, in the order shown.
std::vector<std::string> preset_models(config::ProviderType type);

}  // namespace zarn::llm
