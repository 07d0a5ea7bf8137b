#include "llm/sse_llm_stream.hpp"

#include <utility>
#include <variant>

namespace zarn::llm {
namespace {

// A bound on what one pull gathers, so that a long answer still shows as it grows.
constexpr std::size_t kMaxPulledItems = 4096;

}  // namespace

void SseEventParser::on_event(const platform::http::SseEvent& event, std::vector<LlmStreamEvent>& out) {
  texts_.begin(out);
  read_event(event, out);
  texts_.settle(out);
}

void SseEventParser::on_end(std::vector<LlmStreamEvent>& out) {
  texts_.begin(out);
  read_end(out);
  texts_.settle(out);
}

void SseEventParser::on_error(const platform::http::SseError& error, std::vector<LlmStreamEvent>& out) {
  texts_.begin(out);
  read_error(error, out);
  texts_.settle(out);
}

void SseEventParser::read_error(const platform::http::SseError& error, std::vector<LlmStreamEvent>& out) {
  out.push_back(stream::Error{error.message()});
}

SseLlmStream::SseLlmStream(platform::http::Response response, std::unique_ptr<SseEventParser> parser)
    : events_(std::move(response)), parser_(std::move(parser)) {}

void SseLlmStream::pull() {
  // One buffer for the items and one event for the events: an answer is hundreds of thousands
  // of events, and their room is reused rather than allocated for each.
  std::vector<LlmStreamEvent>& out = pulled_;
  out.clear();
  // What one read of the body brought is parsed together, so that its text comes out as one
  // item rather than one per event.
  do {
    auto got = events_.next(event_);
    if (!got) {
      parser_->on_error(got.error(), out);
      body_done_ = true;
    } else if (!*got) {
      parser_->on_end(out);
      body_done_ = true;
    } else {
      parser_->on_event(event_, out);
    }
  } while (!body_done_ && events_.has_buffered_event() && out.size() < kMaxPulledItems);
  for (auto& item : out) {
    if (auto* text = std::get_if<stream::TextDelta>(&item)) {
      append_text_delta(ready_, std::move(text->text));
    } else {
      ready_.push_back(std::move(item));
    }
  }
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

std::optional<LlmStreamEvent> SseLlmStream::take_front() {
  auto item = std::move(ready_.front());
  ready_.pop_front();
  if (std::holds_alternative<stream::Usage>(item) || std::holds_alternative<stream::Error>(item)) finished_ = true;
  return item;
}

}  // namespace zarn::llm
