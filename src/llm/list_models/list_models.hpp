#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/enums.hpp"
#include "llm/default_hosts.hpp"
#include "llm/provider.hpp"

// Which models a configured provider offers, for the configuration wizards:
//
//   auto ids = list_models({.api_key = key, .base_url = provider.base_url, .vertex_project = ...,
//                           .vertex_location = ..., .provider_type = provider.type});
//   if (!ids || ids->empty()) offer(preset_models(provider.type));
//
// One GET with its own client and time-out; nothing is retried or logged.
namespace zarn::llm {

struct ModelListRequest {
  std::string api_key;
  std::optional<std::string> base_url;
  std::optional<std::string> vertex_project;
  std::optional<std::string> vertex_location;
  config::ProviderType provider_type = config::ProviderType::OpenAi;
};

// Where the requests go when the settings say nothing, and how long one may take.
struct ModelListOptions {
  std::string openai_root = std::string(hosts::kOpenAiRoot);
  std::string openai_host = std::string(hosts::kOpenAiHost);
  std::string anthropic_root = std::string(hosts::kAnthropicRoot);
  std::string gemini_root = "https://" + std::string(hosts::kGeminiHost);
  // The Vertex AI root of a location: "https://{location}-" and the service host.
  std::function<std::string(std::string_view location)> vertex_ai_root{};
  std::chrono::milliseconds timeout = std::chrono::seconds(15);
  std::optional<std::string> ca_file{};  // trust these certificates (tests)
};

// The ids sorted byte-wise, only of the families a meeting can talk to.
[[nodiscard]] std::expected<std::vector<std::string>, LlmError> list_models(const ModelListRequest& request,
                                                                            const ModelListOptions& options = {});

}  // namespace zarn::llm
