#include "llm/sse_llm_stream.hpp"

#include <utility>
#include <variant>

namespace zarn::llm {

void SseEventParser::on_error(const platform::http::SseError& error, std::vector<LlmStreamEvent>& out) {
  out.push_back(stream::Error{error.message()});
}

SseLlmStream::SseLlmStream(platform::http::Response response, std::unique_ptr<SseEventParser> parser)
    : events_(std::move(response)), parser_(std::move(parser)) {}

void SseLlmStream::pull() {
  // One buffer for every event's items: an answer is hundreds of thousands of events.
  std::vector<LlmStreamEvent>& out = pulled_;
  out.clear();
  auto event = events_.next();
  if (!event) {
    parser_->on_error(event.error(), out);
    body_done_ = true;
  } else if (!*event) {
    parser_->on_end(out);
    body_done_ = true;
  } else {
    parser_->on_event(**event, out);
  }
  for (auto& item : out) ready_.push_back(std::move(item));
  out.clear();
}

std::optional<LlmStreamEvent> SseLlmStream::next() {
  while (!finished_ && ready_.empty() && !body_done_) pull();
  if (finished_ || ready_.empty()) {
    finished_ = true;
    ready_.clear();
    return std::nullopt;
  }
  return take_front();
}

std::optional<LlmStreamEvent> SseLlmStream::next_ready() {
  while (!finished_ && ready_.empty() && !body_done_ && events_.next_is_ready()) pull();
  if (finished_ || ready_.empty()) return std::nullopt;
  return take_front();
}

std::optional<LlmStreamEvent> SseLlmStream::take_front() {
  auto item = std::move(ready_.front());
  ready_.pop_front();
  if (std::holds_alternative<stream::Usage>(item) || std::holds_alternative<stream::Error>(item)) finished_ = true;
  return item;
}

}  // namespace zarn::llm
