#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "config/records.hpp"
#include "llm/message.hpp"
#include "platform/http/error.hpp"
#include "tools/definition.hpp"

// The one operation every model back end offers.
//
//   auto stream = provider->chat(history, tools, agent.sampling, on_retry, stop);
//   if (!stream) return report(stream.error().message());
//   while (auto event = (*stream)->next()) {
//     if (std::holds_alternative<stream::Usage>(*event)) break;    // the answer is complete
//     if (std::holds_alternative<stream::Error>(*event)) break;    // failed after it began
//   }
namespace zarn::llm {

namespace stream {
struct TextDelta {
  std::string text;
  bool operator==(const TextDelta&) const = default;
};
struct ToolCall {
  llm::ToolCall call;  // arguments complete
  bool operator==(const ToolCall&) const = default;
};
struct ThinkingDelta {
  std::string text;
  bool operator==(const ThinkingDelta&) const = default;
};
struct ThinkingBlock {
  llm::ThinkingBlock block;
  bool operator==(const ThinkingBlock&) const = default;
};
struct ServerToolStarted {
  std::string name;
  bool operator==(const ServerToolStarted&) const = default;
};
struct ServerToolUse {
  llm::ServerToolUse use;
  bool operator==(const ServerToolUse&) const = default;
};
struct RawContentBlock {
  nlohmann::json block;
  // When set, `block` is a text block without its "text": that is the last this many bytes of
  // the text streamed before it, which the reader holds already (an answer's text block is as
  // long as the answer).
  std::size_t streamed_text = 0;
  bool operator==(const RawContentBlock&) const = default;
};
struct Refusal {
  std::optional<std::string> category{};
  std::optional<std::string> explanation{};
  bool operator==(const Refusal&) const = default;
};
struct Usage {
  TokenUsage usage;
  bool operator==(const Usage&) const = default;
};
struct Error {
  std::string text;
  bool operator==(const Error&) const = default;
};
}  // namespace stream

// A normal answer ends with one Usage; a failure after the start with one Error. A Refusal is not
// final.
using LlmStreamEvent =
    std::variant<stream::TextDelta, stream::ToolCall, stream::ThinkingDelta, stream::ThinkingBlock,
                 stream::ServerToolStarted, stream::ServerToolUse, stream::RawContentBlock, stream::Refusal,
                 stream::Usage, stream::Error>;

// The failure of chat itself, before any stream exists.
class LlmError {
 public:
  enum class Kind { Api, Network, Auth };

  static LlmError api(std::string text);
  static LlmError network(platform::http::HttpError error);
  static LlmError auth(std::string text);

  Kind kind() const { return kind_; }
  // The payload: the API or authentication text, or the HTTP client's description.
  const std::string& text() const { return text_; }
  // Set exactly for Network.
  const std::optional<platform::http::HttpError>& http_error() const { return http_error_; }

  // "API error: …", "network error: …", "authentication error: …"
  std::string message() const;

 private:
  LlmError(Kind kind, std::string text, std::optional<platform::http::HttpError> http_error);

  Kind kind_;
  std::string text_;
  std::optional<platform::http::HttpError> http_error_;
};

// What the caller hears before each retry.
struct RetryStatus {
  std::string reason;  // "timeout", "rate limit (429)", "server error (503 Service Unavailable)"
  double delay_secs = 0.0;
  std::uint32_t attempt = 0;       // from 1, counted per kind
  std::uint32_t max_attempts = 0;  // the configured limit of that kind (1 for the time-out retry)
  bool operator==(const RetryStatus&) const = default;
};

// Called on the thread running chat, never concurrently with itself for one call.
using RetryCallback = std::function<void(const RetryStatus&)>;

// The answer of one chat call. Pull it from one thread at a time (it may move between threads);
// dropping it abandons the transfer without waiting.
class LlmStream {
 public:
  virtual ~LlmStream() = default;
  // Blocks for the next item; nullopt once the stream has ended. The text that one read of the
  // network brought comes as one item, so that a reader wakes once per read, not once per piece.
  virtual std::optional<LlmStreamEvent> next() = 0;
};

// Immutable once built and shared by every run of its agent, so chat may run on several threads
// at once; each call has its own transfer. The arguments are read during the call only.
class LlmProvider {
 public:
  virtual ~LlmProvider() = default;

  // Blocks until the response head has arrived (retries included). A stop request abandons the
  // request, or the stream later on.
  [[nodiscard]] virtual std::expected<std::unique_ptr<LlmStream>, LlmError> chat(
                    std::span<const ChatMessage> messages, std::span<const tools::ToolDefinition> tools,
                    const config::SamplingConfig& sampling, const RetryCallback& on_status, std::stop_token stop = {}) const = 0;
};

// One provider per agent, shared by its runs and released with the last holder.
using SharedProvider = std::shared_ptr<const LlmProvider>;

}  // namespace zarn::llm
