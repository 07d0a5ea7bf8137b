#include "llm/sse_llm_stream.hpp"

#include <utility>
#include <variant>

namespace zarn::llm {
namespace {

// Bounds on what one pull gathers, so that a long answer still shows as it grows.
constexpr std::size_t kMaxMergedText = std::size_t{64} << 10;
constexpr std::size_t kMaxPulledItems = 4096;

// Onto a TextDelta already last in `items` while it is short, or as a new one.
template <typename Items, typename Text>
void append_text_to(Items& items, Text&& text) {
  auto* last = items.empty() ? nullptr : std::get_if<stream::TextDelta>(&items.back());
  if (last != nullptr && last->text.size() < kMaxMergedText) {
    last->text += text;
  } else {
    items.emplace_back(stream::TextDelta{std::string(std::forward<Text>(text))});
  }
}

}  // namespace

void append_text_delta(std::vector<LlmStreamEvent>& items, std::string_view text) { append_text_to(items, text); }

void SseEventParser::on_error(const platform::http::SseError& error, std::vector<LlmStreamEvent>& out) {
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
      append_text_to(ready_, std::move(text->text));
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
