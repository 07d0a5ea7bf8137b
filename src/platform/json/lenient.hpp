#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/json.hpp"

// JSON from a peer that parse_json refuses though it is JSON: a lone surrogate escape (a pair cut
// in two by a sender that splits text by UTF-16 units) and a number past a double's range.
//
//   auto doc = parse_json_lenient(data);
//   if (!doc) return drop(doc.error());
//   const auto& text = doc->value["delta"]["text"].get_ref<const std::string&>();  // "\ufffd" for "\ud83d"
//   if (const auto* cut = doc->cut_of(text)) held_high = cut->trailing_high;        // 0xD83D
namespace zarn::platform::json {

// A string of a document that began with a lone low half or ended with a lone high half (each
// standing in it as U+FFFD), with those code units: the two ends of a pair cut across strings.
struct CutSurrogates {
  const std::string* text = nullptr;
  char16_t leading_low = 0;    // 0: none
  char16_t trailing_high = 0;  // 0: none
};

// `cut` points into `value`, so the document is moved, never copied.
struct LenientJson {
  explicit LenientJson(nlohmann::json parsed) : value(std::move(parsed)) {}
  LenientJson(LenientJson&&) = default;
  LenientJson& operator=(LenientJson&&) = default;
  LenientJson(const LenientJson&) = delete;
  LenientJson& operator=(const LenientJson&) = delete;

  // The cut halves of `text`, a string of `value`; nullptr when it has none.
  const CutSurrogates* cut_of(const std::string& text) const;

  nlohmann::json value;
  std::vector<CutSurrogates> cut;  // empty unless some string began or ended with a lone half
};

// parse_json, except that a lone surrogate escape reads as U+FFFD, as invalid UTF-8 does, and a
// number past a double's range as the largest double of its sign. Still refused: what is not JSON
// and nesting deeper than `max_depth`, with parse_json's error. Text parse_json reads costs no more.
[[nodiscard]] std::expected<LenientJson, JsonError> parse_json_lenient(std::string_view text,
                                                                      std::size_t max_depth = kDefaultMaxDepth);

}  // namespace zarn::platform::json
