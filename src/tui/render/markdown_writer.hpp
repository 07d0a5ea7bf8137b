#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tui/render/code_block.hpp"
#include "tui/render/styled_line.hpp"

// The state of one Markdown rendering: the parser's walk calls one method per event, in document
// order, then `finish` hands out the lines. Used by markdown_to_lines; one writer per call. Code
// blocks stand as plain lines until `finish` has them highlighted, all in one request.
//
//   MarkdownWriter writer(highlight);
//   writer.start_paragraph(); writer.text("hi"); writer.end_paragraph();
//   std::vector<StyledLine> lines = writer.finish();
namespace zarn::tui::render {

// The code blocks of one rendering, in document order, asked for at once so that they can be
// highlighted side by side; one answer a block, a block without one shown plainly in Cyan.
using CodeHighlighter = std::function<std::vector<HighlightedCode>(std::span<const CodeBlockText> blocks)>;

// Lists nested deeper than this are indented as deep as this: every item starts a line, so an
// indent that kept growing would make a text of nested markers ("- - - … x") render to output
// growing with the square of its length.
inline constexpr std::size_t kMaxListIndentLevels = 16;

// One table row of widths.size() columns: "|" in `border_style`, then per column " cell "
// padded to the column's display width in `cell_style` followed by "|"; missing cells are empty.
StyledLine render_table_row(const std::vector<std::size_t>& widths, const TextStyle& border_style,
                            const TextStyle& cell_style, const std::vector<std::string>& cells);

struct ListLevel {
  std::uint64_t next_number = 1;
  bool ordered = false;
};

class MarkdownWriter {
 public:
  // `blank_line_pending` continues a rendering whose earlier blocks were rendered apart.
  explicit MarkdownWriter(const CodeHighlighter& highlight, bool blank_line_pending = false);

  void start_paragraph();
  void end_paragraph();
  void start_heading(int level);
  void end_heading();
  void start_block_quote();
  void end_block_quote();
  void start_code_block(std::optional<std::string> language);
  void end_code_block();
  // `start` is the first number of an ordered list, none for a bullet list.
  void start_list(std::optional<std::uint64_t> start);
  void end_list();
  void start_item();
  void end_item();
  void start_emphasis();
  void start_strong();
  void start_strikethrough();
  void start_link();
  // Ends any of the four inline elements above.
  void end_inline();
  void start_table();
  void start_table_head();
  void end_table_head();
  void start_table_row();
  void end_table_row();
  void start_table_cell();
  void end_table_cell();
  void end_table();
  void text(std::string_view text);
  void inline_code(std::string_view code);
  // Soft and hard breaks alike.
  void line_break();
  void thematic_break();

  std::vector<StyledLine> finish();

  // Between two top-level blocks these two are all the state the next block starts from.
  std::size_t line_count() const { return lines_.size(); }
  bool blank_line_pending() const { return blank_line_pending_; }

 private:
  const TextStyle& current_style() const { return style_stack_.back(); }
  void end_line();
  void blank_line();
  void open_block();
  void pop_style();
  void render_table();
  void highlight_code_blocks();

  // A code block's plain lines, from `first_line` on, that its highlighting may replace.
  struct PendingCode {
    std::size_t first_line;
    std::size_t line_count;
    std::optional<std::string> language;
    std::string code;
  };

  const CodeHighlighter& highlight_;
  std::vector<StyledLine> lines_;
  std::vector<PendingCode> pending_code_;
  std::vector<StyledSpan> current_spans_;
  std::vector<TextStyle> style_stack_{TextStyle{}};
  std::string code_text_;
  std::optional<std::string> code_language_;
  std::vector<ListLevel> list_stack_;
  std::string indent_;
  std::vector<std::string> table_header_;
  std::vector<std::vector<std::string>> table_rows_;
  std::vector<std::string> table_row_;
  std::string table_cell_;
  bool in_code_block_ = false;
  bool in_table_ = false;
  bool item_marker_pending_ = false;
  bool blank_line_pending_ = false;
};

}  // namespace zarn::tui::render
