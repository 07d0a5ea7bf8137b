#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "tui/render/styled_line.hpp"

namespace zarn::tui::render {

// A fenced or indented code block offered for highlighting: its language tag (the whole info
// string; none when empty or indented) and its code without trailing newlines.
struct CodeBlockText {
  std::optional<std::string_view> language;
  std::string_view code;
};

// One line per code line, or nothing to have the block shown plainly.
using HighlightedCode = std::optional<std::vector<StyledLine>>;

}  // namespace zarn::tui::render
