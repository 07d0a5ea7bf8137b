#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/text/wrap.hpp"
#include "tui/render/viewport.hpp"

// The status line as a line, and the input box's rows worked out afresh, as the editor's wrap
// cache must keep them.
namespace zarn::tui::render {

// The line draw_status_line draws. Defined in viewport.cpp.
StyledLine status_line(const StatusFacts& facts);

// The rows of `text` wrapped to `width`, as the input box draws them.
inline std::vector<InputRow> wrap_input(std::string_view text, std::size_t width) {
  std::vector<InputRow> rows;
  for (const auto& row : platform::text::wrap_text(text, width)) rows.push_back({row.start, row.end + 1});
  if (rows.empty()) rows.push_back({0, 1});
  return rows;
}

}  // namespace zarn::tui::render
