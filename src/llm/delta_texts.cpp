/*
 * Joins streamed text whose surrogate pair was split between two deltas and appends the result to
 * the caller's item list. add either completes the held high half with the new delta's low half or
 * has insert_held write U+FFFD where the half was cut, and may then hold back a new one. release
 * and settle write through insert_held as well, which clears held_, so a half is written at most
 * once. held_at_ is an index into the caller's list, so begin has to refresh it when a new event
 * starts.
 */
#include "llm/delta_texts.hpp"

#include <algorithm>
#include <variant>

#include "platform/text/utf8.hpp"

namespace zarn::llm {
namespace {

using platform::text::kReplacementCharacter;

LlmStreamEvent delta_of(DeltaKind kind, std::string text) {
  if (kind == DeltaKind::Text) return stream::TextDelta{std::move(text)};
  return stream::ThinkingDelta{std::move(text)};
}

void push(std::vector<LlmStreamEvent>& out, DeltaKind kind, std::string_view text) {
  if (kind == DeltaKind::Text) return append_text_delta(out, text);
  out.push_back(stream::ThinkingDelta{std::string(text)});
}

}  // namespace

void DeltaTexts::begin(const std::vector<LlmStreamEvent>& out) {
  if (held_) held_at_ = out.size();
}

std::size_t DeltaTexts::add(std::vector<LlmStreamEvent>& out, DeltaKind kind, std::string_view text,
                            const platform::json::CutSurrogates* cut, std::string* also) {
  std::size_t added = 0;
  std::string joined;
  if (held_ && held_->kind == kind && cut && cut->leading_low && text.starts_with(kReplacementCharacter)) {
    // With high D83D and low DE00 this is 0x10000 + 0xF400 + 0x200 = 0x1F600. The U+FFFD that
    // stood for the low half is then cut from the text.
    const char32_t pair = 0x10000 + ((char32_t{held_->high} - 0xD800) << 10) + (char32_t{cut->leading_low} - 0xDC00);
    platform::text::append_utf8(joined, pair);
    text.remove_prefix(kReplacementCharacter.size());
    // A held half of the other kind is written too, but its bytes stay out of this delta's count
    // and out of also.
    held_.reset();
  } else if (held_ && insert_held(out) == kind) {
    added += kReplacementCharacter.size();
    if (also) also->append(kReplacementCharacter);
  }
  const bool hold = cut && cut->trailing_high && text.ends_with(kReplacementCharacter);
  if (hold) text.remove_suffix(kReplacementCharacter.size());
  if (!joined.empty()) {
    joined.append(text);
    text = joined;
  }
  if (!text.empty()) {
    push(out, kind, text);
    added += text.size();
    if (also) also->append(text);
  }
  if (hold) {
    held_ = Held{kind, cut->trailing_high};
    // Taken after the push, so the item just before this index is the delta the half was cut from,
    // if that delta had other text.
    held_at_ = out.size();
  }
  return added;
}

std::string_view DeltaTexts::release(std::vector<LlmStreamEvent>& out, DeltaKind kind) {
  if (!held_ || held_->kind != kind) return {};
  insert_held(out);
  return kReplacementCharacter;
}

void DeltaTexts::settle(std::vector<LlmStreamEvent>& out) {
  if (held_ && out.size() > held_at_) insert_held(out);
}

DeltaKind DeltaTexts::insert_held(std::vector<LlmStreamEvent>& out) {
  const DeltaKind kind = held_->kind;
  held_.reset();
  // Clamped, because out may hold fewer items than when the index was taken.
  const std::size_t at = std::min(held_at_, out.size());
  // Onto the end of the delta it was cut from, when that is still there.
  std::string* before = nullptr;
  if (at > 0 && kind == DeltaKind::Text) {
    if (auto* text = std::get_if<stream::TextDelta>(&out[at - 1])) before = &text->text;
  } else if (at > 0) {
    if (auto* thinking = std::get_if<stream::ThinkingDelta>(&out[at - 1])) before = &thinking->text;
  }
  if (before) {
    before->append(kReplacementCharacter);
  } else {
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), delta_of(kind, std::string(kReplacementCharacter)));
  }
  return kind;
}

}  // namespace zarn::llm
