#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/records.hpp"
#include "llm/anthropic/messages_call.hpp"
#include "llm/default_hosts.hpp"
#include "llm/provider.hpp"
#include "platform/http/client.hpp"
#include "platform/runtime/clock.hpp"

// Claude through Vertex AI: the Messages body without `model` (it is in the URL) and with
// anthropic_version, POSTed to …/publishers/anthropic/models/<model>:streamRawPredict with a
// bearer token.
//
//   auto provider = std::make_shared<const VertexAnthropicProvider>(VertexAnthropicProviderOptions{
//       .messages = {.agent_name = "alice", .model = "claude-haiku-4-5@20251001", .api_key = token},
//       .vertex_project = "my-project", .vertex_location = "us-east5"});
namespace zarn::llm::vertex_anthropic {

inline constexpr std::string_view kServiceHost = hosts::kVertexServiceHost;
inline constexpr std::string_view kUsHost = "aiplatform.us.rep.googleapis.com";
inline constexpr std::string_view kEuHost = "aiplatform.eu.rep.googleapis.com";

struct VertexAnthropicProviderOptions {
  anthropic::MessagesClientOptions messages;  // the model as Vertex AI names it, "@" before a date
  std::string vertex_project;
  std::string vertex_location;            // a region, "us", "eu" or "global"
  std::optional<std::string> base_url{};  // a proxy root in place of Google's hosts, "/v1" optional
};

// The full URL of a Vertex AI `path` ("/projects/…"): under the proxy root when there is one,
// else on the host the location selects.
std::string vertex_anthropic_url(const std::optional<std::string>& base_url, std::string_view location,
                                 std::string_view path);

// "/projects/{}/locations/{}/publishers/anthropic/models/{}:streamRawPredict", each segment
// percent-encoded.
std::string vertex_anthropic_chat_path(std::string_view project, std::string_view location, std::string_view model);

// Locations look like regions ([a-z0-9-]+), so that no token goes to a host spelled by the
// setting. The failure is an Api error.
[[nodiscard]] std::expected<void, LlmError> check_vertex_location(std::string_view location);

class VertexAnthropicProvider final : public LlmProvider {
 public:
  explicit VertexAnthropicProvider(VertexAnthropicProviderOptions options);

  // Refuses a malformed location before anything is sent.
  [[nodiscard]] std::expected<std::unique_ptr<LlmStream>, LlmError> chat(std::span<const ChatMessage> messages,
                                                                         std::span<const tools::ToolDefinition> tools,
                                                                         const config::SamplingConfig& sampling,
                                                                         const RetryCallback& on_status,
                                                                         std::stop_token stop = {}) const override;

  const VertexAnthropicProviderOptions& options() const { return options_; }
  std::string url() const;
  std::string request_body(std::span<const ChatMessage> messages, std::span<const tools::ToolDefinition> tools,
                           const config::SamplingConfig& sampling) const;

 private:
  VertexAnthropicProviderOptions options_;
};

}  // namespace zarn::llm::vertex_anthropic
