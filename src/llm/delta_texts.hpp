#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "llm/provider.hpp"
#include "platform/json/lenient.hpp"

// The text of streamed deltas as it is handed on, whole across a surrogate pair that a sender cut
// in two deltas (it splits text by UTF-16 units): a delta that ends with a lone high half keeps
// it back until the next delta shows whether it begins with the low half; when anything else
// comes first, the half goes before it as U+FFFD. SseEventParser calls begin and settle around
// each event; the protocol's parser adds its deltas.
//
//   texts.begin(out);
//   texts.add(out, DeltaKind::Text, text, data.cut_of(text));  // "smile \ud83d": "smile " now
//   texts.settle(out);                                         // "\ude00 done": "😀 done" next
namespace zarn::llm {

// Appends streamed text to `items` (a vector or deque of items): onto a TextDelta already last
// there while it is short, so that what one read of the body brought becomes one item however
// many events it held.
template <typename Items, typename Text>
void append_text_delta(Items& items, Text&& text) {
  constexpr std::size_t kMaxMergedText = std::size_t{64} << 10;  // a long answer still shows as it grows
  auto* last = items.empty() ? nullptr : std::get_if<stream::TextDelta>(&items.back());
  if (last != nullptr && last->text.size() < kMaxMergedText) {
    last->text += text;
  } else {
    items.emplace_back(stream::TextDelta{std::string(std::forward<Text>(text))});
  }
}

enum class DeltaKind { Text, Thinking };

class DeltaTexts {
 public:
  // The items of the next event go after what `out` holds now.
  void begin(const std::vector<LlmStreamEvent>& out);
  // Adds a delta's text as a TextDelta or ThinkingDelta (nothing for what comes to no text) and
  // appends it to `*also` when given; the bytes of this kind it added, a released half included.
  std::size_t add(std::vector<LlmStreamEvent>& out, DeltaKind kind, std::string_view text,
                  const platform::json::CutSurrogates* cut = nullptr, std::string* also = nullptr);
  // A half of this kind still held, added now as U+FFFD, for a parser that ends the text and
  // counts it: that text, empty when none is held.
  std::string_view release(std::vector<LlmStreamEvent>& out, DeltaKind kind);
  // After an event: a half still held goes before whatever the event added after it.
  void settle(std::vector<LlmStreamEvent>& out);

 private:
  struct Held {
    DeltaKind kind;
    char16_t high;
  };
  DeltaKind insert_held(std::vector<LlmStreamEvent>& out);

  std::optional<Held> held_;
  std::size_t held_at_ = 0;  // where in `out` the held half goes
};

}  // namespace zarn::llm
