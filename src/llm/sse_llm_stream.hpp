#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/delta_texts.hpp"
#include "llm/provider.hpp"
#include "platform/http/sse_stream.hpp"

// The stream a provider returns: the response body through the SSE decoder and the provider's
// own event parser.
//
//   class MyParser final : public SseEventParser { ... };
//   return std::make_unique<SseLlmStream>(std::move(*response), std::make_unique<MyParser>());
namespace zarn::llm {

// Turns decoded events into stream items. Called by one thread at a time. The protocol's parser
// adds its text and thinking deltas through texts(), so that every protocol hands on a pair cut
// across two deltas whole.
class SseEventParser {
 public:
  virtual ~SseEventParser() = default;
  void on_event(const platform::http::SseEvent& event, std::vector<LlmStreamEvent>& out);
  void on_end(std::vector<LlmStreamEvent>& out);
  void on_error(const platform::http::SseError& error, std::vector<LlmStreamEvent>& out);

 protected:
  virtual void read_event(const platform::http::SseEvent& event, std::vector<LlmStreamEvent>& out) = 0;
  // The body ended without a final item (for example "stream interrupted").
  virtual void read_end(std::vector<LlmStreamEvent>& out) = 0;
  // The decoder or the transfer failed; by default one Error with the decoder's text.
  virtual void read_error(const platform::http::SseError& error, std::vector<LlmStreamEvent>& out);
  DeltaTexts& texts() { return texts_; }

 private:
  DeltaTexts texts_;
};

// Ends after the first Usage or Error item, or when the body and the parser have nothing more.
// Dropping it closes the connection without waiting.
class SseLlmStream final : public LlmStream {
 public:
  SseLlmStream(platform::http::Response response, std::unique_ptr<SseEventParser> parser);

  std::optional<LlmStreamEvent> next() override;

 private:
  void pull();
  std::optional<LlmStreamEvent> take_front();

  platform::http::SseStream events_;
  std::unique_ptr<SseEventParser> parser_;
  std::deque<LlmStreamEvent> ready_;
  std::vector<LlmStreamEvent> pulled_;  // what the parser made of the last events
  platform::http::SseEvent event_;      // the last event read
  bool body_done_ = false;
  bool finished_ = false;
};

}  // namespace zarn::llm
