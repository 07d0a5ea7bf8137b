#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tui/render/markdown_writer.hpp"
#include "tui/render/styled_line.hpp"

// Markdown (CommonMark with tables and strikethrough) as terminal lines; nothing is wrapped.
//
//   for (StyledLine& line : markdown_to_lines("# Title\n\n- a\n- b")) ...
//   // "Title" (bold, underlined), "", "• a", "• b"
namespace zarn::tui::render {

// The highlighter used when none is given: the syntax highlighter, which gives nothing (a plain
// block) for an unknown language, an oversized block or a missing plugin.
std::vector<HighlightedCode> default_code_highlighter(std::span<const CodeBlockText> blocks);

// Never fails; an empty text gives no lines. The same text always gives the same lines.
std::vector<StyledLine> markdown_to_lines(std::string_view text);
std::vector<StyledLine> markdown_to_lines(std::string_view text, const CodeHighlighter& highlight);

// No written answer has a line this long: a model's whole answer stays under half of it (an
// output limit of at most about 128k tokens, some four bytes each). A line of this many bytes
// or more is shown as written, a paragraph of its own, no markup read: it ends the blocks before
// it, and the text after its line feed is rendered afresh. Parsed, a paragraph of megabytes
// takes a node per span, hundreds of megabytes, and about 60 ms a megabyte; shown as written it
// costs a copy.
inline constexpr std::size_t kPlainLineBytes = std::size_t{1} << 20;

struct PlainLine {
  std::size_t begin = 0;  // its first byte
  std::size_t end = 0;    // its line feed, or the text's end
};

// The first line of `text` of at least kPlainLineBytes between line feeds.
std::optional<PlainLine> find_plain_line(std::string_view text);

// Where a rendering may resume on its own: the start of a top-level block that nothing before it
// reaches into. Once a later top-level block has begun, the blocks before it can no longer change,
// so the text from `source_line` on renders to the lines after the first `lines_before`, given
// `blank_line_pending` as the earlier blocks left it.
struct ResumePoint {
  std::size_t source_line = 1;  // 1-based; lines end at "\n", "\r\n" or a lone "\r"
  std::size_t lines_before = 0;
  bool blank_line_pending = false;
};

struct BlockRendering {
  std::vector<StyledLine> lines;
  // The last such point after the first block, if any.
  std::optional<ResumePoint> last_resume_point;
  // As the last block left it: a block that follows starts after an empty line.
  bool blank_line_pending = false;
};

// markdown_to_lines of a text that follows blocks rendered before it, which left
// `blank_line_pending`; a text that starts a document passes false.
BlockRendering render_markdown_blocks(std::string_view text, const CodeHighlighter& highlight, bool blank_line_pending);

}  // namespace zarn::tui::render
