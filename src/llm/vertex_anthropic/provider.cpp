/*
 * Sends Anthropic Messages requests to Claude models on Vertex AI. The project, location and model
 * go into the URL, while the body comes from the shared Anthropic writer with a version field
 * added. chat() checks the location first, then builds the URL and body and hands the request to
 * the shared Anthropic sender, which returns the stream or an error.
 */
#include "llm/vertex_anthropic/provider.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "llm/anthropic/messages_call.hpp"
#include "llm/anthropic/request.hpp"
#include "llm/redaction.hpp"
#include "llm/request_helpers.hpp"
#include "platform/http/url.hpp"

namespace zarn::llm::vertex_anthropic {
namespace {

constexpr std::string_view kAnthropicVersion = "vertex-2023-10-16";

// The three names matched here have hosts of their own; any other location becomes a prefix, so
// "us-central1" gives "us-central1-" followed by kServiceHost.
std::string host_for(std::string_view location) {
  if (location == "us") return std::string(kUsHost);
  if (location == "eu") return std::string(kEuHost);
  if (location == "global") return std::string(kServiceHost);
  return fmt::format("{}-{}", location, kServiceHost);
}

// "@" is a legal path character and Vertex AI model ids carry it before their date.
std::string path_segment(std::string_view text) {
  // Encodes the pieces between the "@" signs and puts each sign back as it is: "model@001" is
  // encoded as "model" and "001" and joined again with a plain "@".
  std::string segment;
  for (auto at = text.find('@'); at != std::string_view::npos; at = text.find('@')) {
    segment += platform::http::percent_encode(text.substr(0, at));
    segment += '@';
    text.remove_prefix(at + 1);
  }
  return segment + platform::http::percent_encode(text);
}

// The location becomes part of the host name, so characters such as "/", ":", "." and "@", which
// could change where the URL points, are refused. Capitals are refused too.
bool is_location_character(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

}  // namespace

std::string vertex_anthropic_url(const std::optional<std::string>& base_url, std::string_view location,
                                 std::string_view path) {
  if (!base_url) return fmt::format("https://{}/v1{}", host_for(location), path);
  std::string_view root = *base_url;
  while (root.ends_with('/')) root.remove_suffix(1);
  if (root.ends_with("/v1")) return fmt::format("{}{}", root, path);
  return fmt::format("{}/v1{}", root, path);
}

std::string vertex_anthropic_chat_path(std::string_view project, std::string_view location, std::string_view model) {
  return fmt::format("/projects/{}/locations/{}/publishers/anthropic/models/{}:streamRawPredict",
                     path_segment(project), path_segment(location), path_segment(model));
}

[[nodiscard]] std::expected<void, LlmError> check_vertex_location(std::string_view location) {
  // all_of is true for an empty range, so the empty location needs its own test.
  if (!location.empty() && std::ranges::all_of(location, is_location_character)) return {};
  return std::unexpected(LlmError::api(
      fmt::format("invalid vertex_location \"{}\": expected a region such as us-central1", location)));
}

VertexAnthropicProvider::VertexAnthropicProvider(VertexAnthropicProviderOptions options)
    : options_(std::move(options)) {
  if (options_.base_url) strip_trailing_slashes(*options_.base_url);
  // chat() dereferences the client without a check, so one is created here when the caller gave
  // none.
  if (!options_.messages.client) options_.messages.client = std::make_shared<const platform::http::HttpClient>();
}

std::string VertexAnthropicProvider::url() const {
  return vertex_anthropic_url(
      options_.base_url, options_.vertex_location,
      vertex_anthropic_chat_path(options_.vertex_project, options_.vertex_location, options_.messages.model));
}

std::string VertexAnthropicProvider::request_body(std::span<const ChatMessage> messages,
                                                  std::span<const tools::ToolDefinition> tools,
                                                  const config::SamplingConfig& sampling) const {
  const anthropic::AnthropicRequestOptions request = options_.messages.request_options();
  return anthropic::write_anthropic_body(request, messages, tools, sampling,
                                         {{"anthropic_version", kAnthropicVersion}});
}

[[nodiscard]] std::expected<std::unique_ptr<LlmStream>, LlmError> VertexAnthropicProvider::chat(
                  std::span<const ChatMessage> messages, std::span<const tools::ToolDefinition> tools,
                  const config::SamplingConfig& sampling, const RetryCallback& on_status, std::stop_token stop) const {
  // This comes before url(), which would put the location into the host unchecked. The error
  // quotes the configured location, so it passes through redaction with the API key before it is
  // returned.
  if (auto valid = check_vertex_location(options_.vertex_location); !valid) {
    return redact_chat_result(std::unexpected(valid.error()), options_.messages.api_key);
  }
  SendRequest request{.client = *options_.messages.client,
                            .url = url(),
                            .label = "Vertex Anthropic",
                            .body = request_body(messages, tools, sampling),
                            .auth = BearerToken{options_.messages.api_key},
                            .headers = options_.messages.extra_headers,
                            .retry = options_.messages.retry,
                            .on_status = on_status,
                            .clock = options_.messages.clock,
                            .stop = std::move(stop)};
  return anthropic::send_messages_request(std::move(request));
}

}  // namespace zarn::llm::vertex_anthropic
