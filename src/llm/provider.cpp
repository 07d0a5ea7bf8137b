#include "llm/provider.hpp"

#include <utility>

namespace zarn::llm {

LlmError::LlmError(Kind kind, std::string text, std::optional<platform::http::HttpError> http_error)
    : kind_(kind), text_(std::move(text)), http_error_(std::move(http_error)) {}

LlmError LlmError::api(std::string text) { return LlmError(Kind::Api, std::move(text), std::nullopt); }

LlmError LlmError::network(platform::http::HttpError error) {
  std::string text = error.message();
  return LlmError(Kind::Network, std::move(text), std::move(error));
}

LlmError LlmError::auth(std::string text) { return LlmError(Kind::Auth, std::move(text), std::nullopt); }

std::string LlmError::message() const {
  switch (kind_) {
    case Kind::Api: return "API error: " + text_;
    case Kind::Network: return "network error: " + text_;
    case Kind::Auth: return "authentication error: " + text_;
  }
  return text_;
}

}  // namespace zarn::llm
