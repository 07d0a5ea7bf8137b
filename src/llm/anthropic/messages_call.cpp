#include "llm/anthropic/messages_call.hpp"

#include <utility>

#include "llm/anthropic/event_parser.hpp"

namespace zarn::llm::anthropic {
namespace {

namespace http = platform::http;

LlmError masked(const LlmError& error, std::string_view secret) {
  switch (error.kind()) {
    case LlmError::Kind::Api: return LlmError::api(mask_secret(error.text(), secret));
    case LlmError::Kind::Auth: return LlmError::auth(mask_secret(error.text(), secret));
    case LlmError::Kind::Network: break;
  }
  const auto& cause = *error.http_error();
  auto text = mask_secret(cause.message(), secret);
  if (const auto which = cause.timeout_kind()) {
    return LlmError::network(http::HttpError::timeout(*which, std::move(text)));
  }
  return LlmError::network(http::HttpError(cause.kind(), std::move(text)));
}

}  // namespace

std::expected<std::unique_ptr<LlmStream>, LlmError> send_messages_request(const SendRequest& request,
                                                                          std::string_view secret) {
  auto response = send_with_retry(request);
  if (!response) return std::unexpected(masked(response.error(), secret));
  return parse_anthropic_sse(std::move(*response));
}

}  // namespace zarn::llm::anthropic
