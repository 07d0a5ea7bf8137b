#pragma once

#include <cstddef>

#include "tui/render/markdown_stream.hpp"

// What tests read of a stream's and a cache's bookkeeping; the program asks only commit_due()
// and takes the lines.
namespace zarn::tui::render {

struct MarkdownStreamProbe {
  // A delta with a line feed came since the last commit.
  static bool has_newline(const MarkdownStream& stream) { return stream.has_newline_; }
  static std::size_t emitted_lines(const MarkdownStream& stream) { return stream.emitted_lines_; }
  static std::size_t committed_bytes(const MarkdownStream& stream) { return stream.committed_bytes_; }

  static std::size_t size_bytes(const CodeBlockCache& cache) { return cache.bytes_; }
  static std::size_t entries(const CodeBlockCache& cache) { return cache.order_.size(); }
};

}  // namespace zarn::tui::render
