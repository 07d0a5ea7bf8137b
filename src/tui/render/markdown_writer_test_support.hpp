#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/render/markdown_writer.hpp"

// Highlighters for tests written one block at a time.
namespace zarn::tui::render {

using BlockHighlighter = std::function<HighlightedCode(std::optional<std::string_view> language, std::string_view code)>;

// `highlight` asked for each block in turn.
inline CodeHighlighter each_block(BlockHighlighter highlight) {
  return [highlight = std::move(highlight)](std::span<const CodeBlockText> blocks) {
    std::vector<HighlightedCode> out;
    out.reserve(blocks.size());
    for (const CodeBlockText& block : blocks) out.push_back(highlight(block.language, block.code));
    return out;
  };
}

}  // namespace zarn::tui::render
