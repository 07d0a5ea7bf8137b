/*
 * Turns one chat call into a streaming Gemini request and hands the response to the Gemini SSE
 * parser. The constructor normalises the options once and the other methods only read them, so
 * vertex_mode() settles the URL shape and the kind of credential for the provider's whole life. In
 * chat the location check comes first, then URL, headers, credential and body are put together and
 * sent with retries. Whatever chat returns, error or stream, passes through redact_chat_result.
 */
#include "llm/google/provider.hpp"

#include <utility>

#include <fmt/format.h>

#include "llm/google/event_parser.hpp"
#include "llm/redaction.hpp"
#include "llm/request_helpers.hpp"
#include "llm/send.hpp"
#include "llm/vertex_anthropic/provider.hpp"
#include "platform/http/url.hpp"

namespace zarn::llm::google {
namespace {

using platform::http::percent_encode;

// The "?" is already part of this suffix, so the AI Studio key added later has to join with "&".
constexpr std::string_view kMethod = ":streamGenerateContent?alt=sse";

}  // namespace

GoogleProvider::GoogleProvider(GoogleProviderOptions options) : options_(std::move(options)) {
  if (options_.base_url) strip_trailing_slashes(*options_.base_url);
  // chat dereferences the client without a check, so a null one must be filled in here.
  if (!options_.client) options_.client = std::make_shared<const platform::http::HttpClient>();
}

bool GoogleProvider::base_has_v1beta() const {
  return !options_.base_url || options_.base_url->find("v1beta") != std::string::npos;
}

std::string GoogleProvider::url() const {
  if (!vertex_mode()) {
    // A base_url stands in for scheme, host and version path together, so it has to bring its own
    // version segment.
    const std::string root = options_.base_url.value_or(fmt::format("https://{}/v1beta", options_.hosts.gemini_api));
    return fmt::format("{}/models/{}{}", root, percent_encode(options_.model), kMethod);
  }
  const auto& location = *options_.vertex_location;
  // Only the host can be replaced; the scheme stays https, so a loopback server needs TLS too. The
  // location enters the host unencoded, and url() does not check it: chat does that before calling
  // it.
  const std::string host =
      options_.hosts.vertex_regional.value_or(fmt::format("{}-{}", location, options_.hosts.vertex_service));
  return fmt::format("https://{}/v1/projects/{}/locations/{}/publishers/google/models/{}{}", host,
                     percent_encode(*options_.vertex_project), percent_encode(location),
                     percent_encode(options_.model), kMethod);
}

GeminiRequestOptions GoogleProvider::request_options() const {
  return {.model = options_.model,
          .agent_name = options_.agent_name,
          .base_has_v1beta = base_has_v1beta(),
          .enable_thinking = options_.enable_thinking,
          .enable_web_search = options_.enable_web_search,
          .other_agent_role = options_.other_agent_role,
          .thinking_effort = options_.thinking_effort};
}

std::string GoogleProvider::request_body(std::span<const ChatMessage> messages,
                                         std::span<const tools::ToolDefinition> tools,
                                         const config::SamplingConfig& sampling) const {
  return write_gemini_body(request_options(), messages, tools, sampling);
}

[[nodiscard]] std::expected<std::unique_ptr<LlmStream>, LlmError> GoogleProvider::chat(
    std::span<const ChatMessage> messages, std::span<const tools::ToolDefinition> tools,
    const config::SamplingConfig& sampling, const RetryCallback& on_status, std::stop_token stop) const {
  const std::string& secret = options_.api_key;
  const bool vertex = vertex_mode();
  if (vertex) {
    // The location becomes part of the host the token is sent to.
    if (auto valid = vertex_anthropic::check_vertex_location(*options_.vertex_location); !valid) {
      return redact_chat_result(std::unexpected(valid.error()), secret);
    }
  }
  platform::http::Headers headers;
  if (!vertex) headers.push_back({"x-goog-api-client", "zarn-cli"});
  headers.insert(headers.end(), options_.extra_headers.begin(), options_.extra_headers.end());
  Authentication auth = vertex ? Authentication{BearerToken{secret}} : Authentication{QueryKey{"key", secret}};
  // Retry reports reach the caller while chat is still running, ahead of the redaction on the
  // return paths, so their callback is wrapped separately.
  const SendRequest request{.client = *options_.client,
                            .url = url(),
                            .label = "Gemini",
                            .body = request_body(messages, tools, sampling),
                            .auth = std::move(auth),
                            .headers = std::move(headers),
                            .retry = options_.retry,
                            .on_status = redact_retry_status(on_status, secret),
                            .clock = options_.clock,
                            .ca_file = options_.ca_file,
                            .stop = std::move(stop)};
  auto response = send_with_retry(request);
  if (!response) return redact_chat_result(std::unexpected(response.error()), secret);
  // A stream that started well can still fail later with an error quoting what the server sent, so
  // it needs masking as much as an early error does.
  return redact_chat_result(parse_gemini_sse(std::move(*response)), secret);
}

}  // namespace zarn::llm::google
