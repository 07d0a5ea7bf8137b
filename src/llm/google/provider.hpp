#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/records.hpp"
#include "llm/default_hosts.hpp"
#include "llm/google/request.hpp"
#include "llm/provider.hpp"
#include "platform/http/client.hpp"
#include "platform/runtime/clock.hpp"

// Gemini's streaming protocol on Google AI Studio (the key in the URL's query) or on Vertex AI
// (a bearer access token, when both vertex_project and vertex_location are given).
//
//   auto provider = std::make_shared<const GoogleProvider>(GoogleProviderOptions{
//       .agent_name = "alice", .model = "gemini-2.5-flash", .api_key = key});
//   auto stream = provider->chat(history, tools, agent.sampling, on_retry);
namespace zarn::llm::google {

inline constexpr std::string_view kGeminiApiHost = hosts::kGeminiHost;
inline constexpr std::string_view kVertexServiceHost = hosts::kVertexServiceHost;

struct GoogleHosts {
  std::string gemini_api = std::string(kGeminiApiHost);       // AI Studio root: https://<this>/v1beta
  std::string vertex_service = std::string(kVertexServiceHost);  // Vertex AI: https://<location>-<this>
  // Replaces "<location>-<vertex_service>" whole (host and port), so tests reach a loopback server.
  std::optional<std::string> vertex_regional{};
};

struct GoogleProviderOptions {
  std::string agent_name;
  std::string model;
  std::string api_key;                      // AI Studio: the API key; Vertex AI: the access token
  platform::http::Headers extra_headers{};  // sent after the fixed headers, in this order
  std::optional<std::string> vertex_project{};
  std::optional<std::string> vertex_location{};  // a region such as "us-central1"
  // AI Studio root in place of https://<gemini_api>/v1beta; trailing "/" removed by the
  // constructor. Vertex AI mode does not use it.
  std::optional<std::string> base_url{};
  config::RetryConfig retry{};
  bool enable_thinking = false;
  bool enable_web_search = false;
  std::optional<config::ThinkingEffort> thinking_effort{};
  config::OtherAgentRole other_agent_role = config::OtherAgentRole::User;
  std::shared_ptr<const platform::http::HttpClient> client{};  // null: a client of its own
  const platform::runtime::Clock* clock = nullptr;             // waits between retries; null: system
  GoogleHosts hosts{};
  std::optional<std::string> ca_file{};  // trust these certificates instead of the system store
};

class GoogleProvider final : public LlmProvider {
 public:
  explicit GoogleProvider(GoogleProviderOptions options);

  // In Vertex AI mode a location that is not a region label is refused before anything is sent.
  // No text that leaves it shows the key or token.
  [[nodiscard]] std::expected<std::unique_ptr<LlmStream>, LlmError> chat(std::span<const ChatMessage> messages,
                                                                         std::span<const tools::ToolDefinition> tools,
                                                                         const config::SamplingConfig& sampling,
                                                                         const RetryCallback& on_status,
                                                                         std::stop_token stop = {}) const override;

  const GoogleProviderOptions& options() const { return options_; }
  // Both vertex_project and vertex_location are set.
  bool vertex_mode() const { return options_.vertex_project && options_.vertex_location; }
  // No base_url, or one that contains "v1beta".
  bool base_has_v1beta() const;
  // The streaming URL without the AI Studio key, which send_with_retry adds to the query.
  std::string url() const;
  // The compact JSON body chat sends for these arguments.
  std::string request_body(std::span<const ChatMessage> messages, std::span<const tools::ToolDefinition> tools,
                           const config::SamplingConfig& sampling) const;

 private:
  GeminiRequestOptions request_options() const;

  GoogleProviderOptions options_;
};

}  // namespace zarn::llm::google
