/*
 * Turns provider options into the parts of a request: body settings and a ready-to-send POST.
 * prepare_openai_options has to run first unless the options already hold a client, because
 * openai_send_request dereferences it.
 */
#include "llm/openai_provider_options.hpp"

#include <utility>

#include "llm/redaction.hpp"
#include "llm/request_helpers.hpp"

namespace zarn::llm {

// Copies only what shapes the body; key, headers, client and retry settings stay behind.
OpenAiRequestOptions openai_request_options(const OpenAiProviderOptions& options) {
  return {.model = options.model,
          .agent_name = options.agent_name,
          .other_agent_role = options.other_agent_role,
          .enable_thinking = options.enable_thinking,
          .enable_web_search = options.enable_web_search,
          .thinking_effort = options.thinking_effort};
}

void prepare_openai_options(OpenAiProviderOptions& options) {
  strip_trailing_slashes(options.base_url);
  // A client passed in is kept, so several providers can share one.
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
