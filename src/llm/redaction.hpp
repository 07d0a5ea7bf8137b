#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "llm/provider.hpp"

// Keeps an agent's key or token out of every text a provider hands on: error items and refusals
// of its stream, the failure of chat and the retry notices. A server may echo what it was sent,
// so providers pass everything through here before it leaves chat:
//
//   request.on_status = redact_retry_status(on_status, key);
//   auto response = send_with_retry(request);
//   if (!response) return redact_chat_result(std::unexpected(response.error()), key);
//   return redact_chat_result(parse_my_stream(std::move(*response)), key);
//
// An empty secret redacts nothing of its own. Besides its own secret, every text is masked for
// the keys of every provider alive (remember_secret): a server may echo another provider's key
// too, a proxy in front of several of them or a key given to the wrong one.
namespace zarn::llm {

inline constexpr std::string_view kRedacted = "[redacted]";

// Masked in every text, whichever provider's it is, while the returned handle lives (a provider
// keeps it as long as it holds the key). An empty secret gives an empty handle.
[[nodiscard]] std::shared_ptr<const void> remember_secret(std::string_view secret);

// `text` with every occurrence of `secret` and of each remembered secret replaced by
// "[redacted]": as written, JSON-escaped and percent-encoded (the forms a server echoing a
// request tends to use).
std::string mask_secret(std::string text, std::string_view secret);

// The same error with its text (and its HTTP cause's) masked.
LlmError mask_secret(const LlmError& error, std::string_view secret);

// Masks the texts of Error and Refusal items; model output (text, thinking, tool calls) is left
// as the model wrote it.
void mask_secret(LlmStreamEvent& event, std::string_view secret);

// A stream whose items have gone through mask_secret.
class RedactingStream final : public LlmStream {
 public:
  RedactingStream(std::unique_ptr<LlmStream> inner, std::string secret)
      : inner_(std::move(inner)), secret_(std::move(secret)) {}

  std::optional<LlmStreamEvent> next() override;

 private:
  std::unique_ptr<LlmStream> inner_;
  std::string secret_;
};

using ChatResult = std::expected<std::unique_ptr<LlmStream>, LlmError>;

// The error masked, or the stream wrapped in a RedactingStream.
ChatResult redact_chat_result(ChatResult result, std::string_view secret);

// A callback that hands `on_status` its notices with the reason masked; empty when `on_status`
// is. It refers to `on_status`, so it must not outlive it (chat's call is long enough).
RetryCallback redact_retry_status(const RetryCallback& on_status, std::string_view secret);

}  // namespace zarn::llm
