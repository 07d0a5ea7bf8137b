#pragma once

#include <gtest/gtest.h>

#include <utility>
#include <variant>
#include <vector>

#include "llm/provider.hpp"

// For tests of streams: a stream hands on as one delta the text that one read of the body
// brought, so how an answer's text falls into deltas depends on how the body arrived. Tests
// compare items with adjacent text deltas joined.
namespace zarn::llm {

inline std::vector<LlmStreamEvent> joined_text(std::vector<LlmStreamEvent> items) {
  std::vector<LlmStreamEvent> joined;
  for (auto& item : items) {
    auto* text = std::get_if<stream::TextDelta>(&item);
    auto* last = joined.empty() ? nullptr : std::get_if<stream::TextDelta>(&joined.back());
    if (text && last) {
      last->text += text->text;
    } else {
      joined.push_back(std::move(item));
    }
  }
  return joined;
}

// Every item to the end of the stream, text joined; the stream stays ended after.
inline std::vector<LlmStreamEvent> drain_joined(LlmStream& stream) {
  std::vector<LlmStreamEvent> items;
  while (auto item = stream.next()) items.push_back(std::move(*item));
  EXPECT_FALSE(stream.next().has_value());
  return joined_text(std::move(items));
}

}  // namespace zarn::llm
