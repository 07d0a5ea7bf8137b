/*
 * Sends a conversation as a streaming request and returns either an LlmStream over the answer or
 * an LlmError. chat() writes the body through request_body(), sends it with retries, then chooses
 * by the content type: an event stream goes to the Responses parser, anything else is read as text
 * and becomes an API error. Each return of chat() passes through redact_chat_result with the API
 * key.
 */
#include "llm/openai_responses/provider.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "llm/openai_responses/event_parser.hpp"
#include "llm/redaction.hpp"
#include "llm/request_helpers.hpp"
#include "llm/send.hpp"
#include "platform/log/log.hpp"

namespace zarn::llm::openai_responses {
namespace {

constexpr std::string_view kLogTarget = "zarn_llm::openai_responses";

// A value with bytes outside visible ASCII and tab is not one we can show, so it counts as none.
std::string content_type_of(const platform::http::Response& response) {
  const auto value = response.header("content-type");
  if (!value) return {};
  const bool visible = std::ranges::all_of(*value, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
  return visible ? std::string(*value) : std::string();
}

}  // namespace

OpenAiResponsesProvider::OpenAiResponsesProvider(OpenAiResponsesProviderOptions options)
    : options_(std::move(options)) {
  prepare_openai_options(options_);
}

std::string OpenAiResponsesProvider::request_body(std::span<const ChatMessage> messages,
                                                  std::span<const tools::ToolDefinition> tools,
                                                  const config::SamplingConfig& sampling) const {
  return write_openai_responses_body(openai_request_options(options_), messages, tools, sampling);
}

[[nodiscard]] std::expected<std::unique_ptr<LlmStream>, LlmError> OpenAiResponsesProvider::chat(
                  std::span<const ChatMessage> messages, std::span<const tools::ToolDefinition> tools,
                  const config::SamplingConfig& sampling, const RetryCallback& on_status, std::stop_token stop) const {
  const std::string& secret = options_.api_key;
  auto response = send_with_retry(
      openai_send_request(options_, url(), "OpenAI Responses", request_body(messages, tools, sampling), on_status, std::move(stop)));
  if (!response) return redact_chat_result(std::unexpected(response.error()), secret);
  const std::string content_type = content_type_of(*response);
  // A substring search, so a value with parameters such as "text/event-stream; charset=utf-8"
  // matches too. It is case-sensitive.
  if (content_type.find("text/event-stream") != std::string::npos) {
    return redact_chat_result(parse_openai_responses_sse(std::move(*response)), secret);
  }
  // kErrorBodyLimit bounds the read. If the read fails the text is empty, and the error still
  // reports the content type.
  auto body = response->read_all(kErrorBodyLimit);
  // Mask here, before the text is used: the log line below does not pass through
  // redact_chat_result.
  const std::string text = mask_secret(body ? std::move(body->bytes) : std::string(), secret);
  platform::log::warn(kLogTarget,
                      fmt::format("OpenAI Responses: expected text/event-stream but got {}: {}", content_type, text));
  return redact_chat_result(
      std::unexpected(LlmError::api(fmt::format("unexpected content-type '{}': {}", content_type, text))), secret);
}

}  // namespace zarn::llm::openai_responses
