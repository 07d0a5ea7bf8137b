#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/render/styled_line.hpp"

// For tests of long renderings, where a span may be cut anywhere without it showing.
namespace zarn::tui::render {

// A line's text as runs of one look each: where a span is cut does not show.
inline std::vector<std::pair<TextStyle, std::string>> runs(const StyledLine& line) {
  std::vector<std::pair<TextStyle, std::string>> out;
  for (const StyledSpan& span : line.spans) {
    if (span.content.empty()) continue;
    if (!out.empty() && out.back().first == span.style) {
      out.back().second += span.content;
    } else {
      out.emplace_back(span.style, span.content);
    }
  }
  return out;
}

// `sentence` again and again, a space between, until the text has at least `bytes` bytes.
inline std::string repeated(std::string_view sentence, std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) {
    if (!text.empty()) text += ' ';
    text += sentence;
  }
  return text;
}

}  // namespace zarn::tui::render
