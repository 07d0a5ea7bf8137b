#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "config/records.hpp"
#include "llm/provider.hpp"
#include "llm/redaction.hpp"
#include "platform/http/client.hpp"
#include "platform/runtime/clock.hpp"

// The one place a provider request goes over the wire: POST, wait for the head under
// request_timeout_secs, retry time-outs once and 429/5xx as the RetryConfig says.
//
//   auto response = send_with_retry({.client = client, .url = url, .label = "Anthropic",
//                                    .body = dump_json(body), .auth = ApiKeyHeader{"x-api-key", key},
//                                    .headers = {{"anthropic-version", "2023-06-01"}},
//                                    .retry = settings.retry, .on_status = on_status});
//   if (!response) return std::unexpected(response.error());
//   // stream response->next_chunk() through the SSE decoder
namespace zarn::llm {

struct ApiKeyHeader {
  std::string name;  // "x-api-key"
  std::string value;
};
struct BearerToken {
  std::string token;  // sent as "Authorization: Bearer <token>"
};
// A key that travels in the URL's query and in no header (Gemini on AI Studio). send_with_retry
// appends "name=value" to the URL of each attempt; the URL in SendRequest stays without it.
struct QueryKey {
  std::string name;  // "key"
  std::string value;
};
using Authentication = std::variant<ApiKeyHeader, BearerToken, QueryKey>;

// The URL an attempt goes to: `url` with a QueryKey appended to its query, else `url` itself.
std::string url_with_query_key(std::string_view url, const Authentication& auth);

// The key or token the request carries.
std::string_view secret_of(const Authentication& auth);

// Error and unexpected bodies are read (and logged) up to this size.
inline constexpr std::size_t kErrorBodyLimit = 64 * 1024;

struct SendRequest {
  const platform::http::HttpClient& client;
  std::string url;
  std::string label;  // names the provider in log lines
  platform::http::RequestBody body;  // compact JSON, shared by every attempt
  Authentication auth;
  platform::http::Headers headers{};  // fixed headers first, then the configured extra ones
  config::RetryConfig retry{};
  RetryCallback on_status{};
  // Waits between retries run on this clock; the head time-out is real time.
  const platform::runtime::Clock* clock = nullptr;  // null: the system clock
  std::optional<std::string> ca_file{};  // trust these certificates instead of the system store
  std::stop_token stop{};  // abandons the request or the wait; also ends the returned body
};

// A response with status 200–299 whose body is still to be read, or the failure. Body reads of a
// returned response stop after max(request_timeout_secs, 300) s without a byte.
[[nodiscard]] std::expected<platform::http::Response, LlmError> send_with_retry(const SendRequest& request);

// Consumes a failed response: "400 Bad Request: <error.message of the JSON body, else the body>".
// `body`, when given, receives the body as read, for the log.
std::string read_api_error(platform::http::Response& response, std::string* body = nullptr);

// Durations as the retry log lines print them: the largest of s, ms, µs, ns in which the value is
// at least 1. format_duration gives as many decimals as needed ("60s", "1.5ms"), the one-decimal
// form exactly one ("2.0s", "500.0ms").
std::string format_duration(std::chrono::nanoseconds duration);
std::string format_duration_one_decimal(std::chrono::nanoseconds duration);

}  // namespace zarn::llm
