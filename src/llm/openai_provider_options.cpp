#include "llm/openai_provider_options.hpp"

#include <utility>

#include "llm/redaction.hpp"
#include "llm/request_helpers.hpp"

namespace zarn::llm {

void prepare_openai_options(OpenAiProviderOptions& options) {
  strip_trailing_slashes(options.base_url);
  if (!options.client) options.client = std::make_shared<const platform::http::HttpClient>();
}

SendRequest openai_send_request(const OpenAiProviderOptions& options, std::string url, std::string label,
                                std::string body, const RetryCallback& on_status, std::stop_token stop) {
  return SendRequest{.client = *options.client,
                     .url = std::move(url),
                     .label = std::move(label),
                     .body = std::move(body),
                     .auth = BearerToken{options.api_key},
                     .headers = options.extra_headers,
                     .retry = options.retry,
                     .on_status = redact_retry_status(on_status, options.api_key),
                     .clock = options.clock,
                     .stop = std::move(stop)};
}

}  // namespace zarn::llm
