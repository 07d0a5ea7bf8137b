/*
 * Turns start, end and text events of a markdown document, given in document order, into styled
 * lines. Running text gathers in current_spans_ until something ends the line, while code and
 * table text is collected apart and laid out when its block ends. A finished block does not write
 * its separator but sets blank_line_pending_, and the next block writes it, so no blank line
 * trails the last one. finish() has to come last: it flushes the open line, highlights all code
 * blocks together and moves the lines out.
 */
#include "tui/render/markdown_writer.hpp"

#include <algorithm>
#include <utility>

#include "platform/text/display_width.hpp"

namespace zarn::tui::render {
namespace {

const TextStyle kDefault{};
const TextStyle kDarkGray = TextStyle{}.with_fg(TermColor::DarkGray);
const TextStyle kCyan = TextStyle{}.with_fg(TermColor::Cyan);

// Built from an empty style, not the current one, so a heading inside a quote does not take the
// quote's green.
TextStyle heading_style(int level) {
  switch (level) {
    case 1: return TextStyle{}.add(Modifiers::BOLD | Modifiers::UNDERLINED);
    case 3: return TextStyle{}.add(Modifiers::BOLD | Modifiers::ITALIC);
    default: return TextStyle{}.add(Modifiers::BOLD);
  }
}

std::string repeated(std::string_view piece, std::size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// The marker prefix of a list with `levels` lists open around it.
std::string list_indent(std::size_t levels) { return repeated("  ", std::min(levels, kMaxListIndentLevels)); }

}  // namespace

// Widths are terminal columns, not bytes, and they alone decide how many cells are drawn: a
// missing cell becomes spaces and a surplus one is left out.
StyledLine render_table_row(const std::vector<std::size_t>& widths, const TextStyle& border_style,
                            const TextStyle& cell_style, const std::vector<std::string>& cells) {
  StyledLine row;
  row.spans.reserve(2 * widths.size() + 1);
  row.push("|", border_style);
  for (std::size_t i = 0; i < widths.size(); ++i) {
    const std::string_view cell = i < cells.size() ? std::string_view(cells[i]) : std::string_view();
    const std::size_t width = platform::text::display_width(cell);
    std::string content;
    content.reserve(cell.size() + widths[i] + 2);
    content += ' ';
    content += cell;
    // The test keeps the unsigned subtraction from wrapping when a cell is wider than its column;
    // such a cell is written whole.
    if (width < widths[i]) content.append(widths[i] - width, ' ');
    content += ' ';
    row.push(std::move(content), cell_style);
    row.push("|", border_style);
  }
  return row;
}

// Passing true for blank_line_pending makes the first block write a blank line above itself, as if
// another block had come before.
MarkdownWriter::MarkdownWriter(const CodeHighlighter& highlight, bool blank_line_pending)
    : highlight_(highlight), blank_line_pending_(blank_line_pending) {}

// Does nothing when no span is open, so callers may end a line twice without producing an empty
// one. Blank lines come only from blank_line().
void MarkdownWriter::end_line() {
  if (current_spans_.empty()) return;
  lines_.emplace_back(std::move(current_spans_));
  current_spans_.clear();
}

void MarkdownWriter::blank_line() { lines_.emplace_back(); }

// The open line has to be flushed first, or the blank line would land above the text it should
// follow.
void MarkdownWriter::open_block() {
  end_line();
  if (blank_line_pending_) blank_line();
  blank_line_pending_ = false;
}

// The bottom entry stays, so an end without its start cannot empty the stack.
void MarkdownWriter::pop_style() {
  if (style_stack_.size() > 1) style_stack_.pop_back();
}

// Right after an item's marker the paragraph must continue on the marker's line, so no line is
// ended then. A second paragraph in the item finds the flag cleared and gets its blank line.
void MarkdownWriter::start_paragraph() {
  if (blank_line_pending_ && !item_marker_pending_) {
    end_line();
    blank_line();
  }
  blank_line_pending_ = false;
  item_marker_pending_ = false;
}

void MarkdownWriter::end_paragraph() {
  end_line();
  blank_line_pending_ = true;
}

void MarkdownWriter::start_heading(int level) {
  open_block();
  style_stack_.push_back(heading_style(level));
}

void MarkdownWriter::end_heading() {
  end_line();
  pop_style();
  blank_line_pending_ = true;
}

// Adds green to the current style, so text and list markers inside take the colour.
void MarkdownWriter::start_block_quote() {
  open_block();
  style_stack_.push_back(current_style().with_fg(TermColor::Green));
}

void MarkdownWriter::end_block_quote() {
  end_line();
  pop_style();
  blank_line_pending_ = true;
}

void MarkdownWriter::start_code_block(std::optional<std::string> language) {
  open_block();
  in_code_block_ = true;
  code_text_.clear();
  code_language_ = std::move(language);
}

void MarkdownWriter::end_code_block() {
  in_code_block_ = false;
  std::string code = std::exchange(code_text_, {});
  std::optional<std::string> language = std::exchange(code_language_, std::nullopt);
  while (code.ends_with('\n')) code.pop_back();

  const std::size_t first_line = lines_.size();
  // The condition only keeps empty code out, as code does not change in the loop; the break after
  // the last piece ends it. "x\r\ny" gives "x" and "y".
  for (std::string_view rest = code; !code.empty();) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines_.emplace_back().push(std::string(line), kCyan);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  // Remembers where the plain lines stand, so highlight_code_blocks() can replace them later.
  if (highlight_) pending_code_.push_back({first_line, lines_.size() - first_line, std::move(language), std::move(code)});
  blank_line_pending_ = true;
}

// Only an outermost list opens a block with a separator. A nested one follows its item's text
// directly, and start_item() ends that line.
void MarkdownWriter::start_list(std::optional<std::uint64_t> start) {
  if (list_stack_.empty()) {
    open_block();
  } else {
    blank_line_pending_ = false;
  }
  const std::size_t open_before = list_stack_.size();
  list_stack_.push_back(ListLevel{start.value_or(1), start.has_value()});
  indent_ = list_indent(open_before);
}

void MarkdownWriter::end_list() {
  if (!list_stack_.empty()) list_stack_.pop_back();
  // The list that is innermost again has one fewer around it than are open. The test for one or
  // none also keeps 0 - 1 from wrapping.
  indent_ = list_stack_.size() <= 1 ? std::string() : list_indent(list_stack_.size() - 1);
  if (list_stack_.empty()) end_line();
  blank_line_pending_ = true;
}

// The marker is an open span, so the item's text joins its line and an empty item still shows its
// marker. Clearing the pending blank keeps items together.
void MarkdownWriter::start_item() {
  end_line();
  blank_line_pending_ = false;
  std::string marker = indent_;
  if (!list_stack_.empty() && list_stack_.back().ordered) {
    marker += std::to_string(list_stack_.back().next_number++);
    marker += ". ";
  } else {
    marker += "\u2022 ";
  }
  current_spans_.push_back({std::move(marker), current_style()});
  item_marker_pending_ = true;
}

void MarkdownWriter::end_item() {
  end_line();
  item_marker_pending_ = false;
}

// Each inline start pushes the full combined style, so nested ones add up and one pop restores the
// style around them.
void MarkdownWriter::start_emphasis() { style_stack_.push_back(current_style().add(Modifiers::ITALIC)); }
void MarkdownWriter::start_strong() { style_stack_.push_back(current_style().add(Modifiers::BOLD)); }
void MarkdownWriter::start_strikethrough() {
  style_stack_.push_back(current_style().add(Modifiers::CROSSED_OUT));
}
void MarkdownWriter::start_link() {
  style_stack_.push_back(current_style().with_fg(TermColor::Cyan).add(Modifiers::UNDERLINED));
}
void MarkdownWriter::end_inline() { pop_style(); }

void MarkdownWriter::start_table() {
  open_block();
  in_table_ = true;
  table_header_.clear();
  table_rows_.clear();
  table_row_.clear();
  table_cell_.clear();
}

void MarkdownWriter::start_table_head() { table_row_.clear(); }

void MarkdownWriter::end_table_head() {
  table_header_ = std::move(table_row_);
  table_row_.clear();
}

void MarkdownWriter::start_table_row() { table_row_.clear(); }

void MarkdownWriter::end_table_row() {
  table_rows_.push_back(std::move(table_row_));
  table_row_.clear();
}

void MarkdownWriter::start_table_cell() { table_cell_.clear(); }

void MarkdownWriter::end_table_cell() {
  table_row_.push_back(std::move(table_cell_));
  table_cell_.clear();
}

void MarkdownWriter::end_table() {
  in_table_ = false;
  render_table();
  blank_line_pending_ = true;
}

void MarkdownWriter::render_table() {
  // The longest row counts, header included, so measure() never indexes past widths.
  std::size_t columns = table_header_.size();
  for (const auto& row : table_rows_) columns = std::max(columns, row.size());
  if (columns == 0) return;

  std::vector<std::size_t> widths(columns, 0);
  const auto measure = [&](const std::vector<std::string>& row) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      widths[i] = std::max(widths[i], platform::text::display_width(row[i]));
    }
  };
  measure(table_header_);
  for (const auto& row : table_rows_) measure(row);

  std::string rule = "+";
  for (const std::size_t width : widths) {
    // Two extra dashes cover the spaces around a cell: widths 3 and 2 give "+-----+----+".
    rule.append(width + 2, '-');
    rule += '+';
  }
  const auto push_rule = [&] { lines_.emplace_back().push(rule, kDarkGray); };

  push_rule();
  if (!table_header_.empty()) {
    lines_.push_back(render_table_row(widths, kDarkGray, kDefault, table_header_));
    push_rule();
  }
  for (const auto& row : table_rows_) lines_.push_back(render_table_row(widths, kDarkGray, kDefault, row));
  push_rule();
}

// Code and table text is stored without style. Elsewhere "a\nb" ends the line after "a" and leaves
// "b" open, so later text continues it.
void MarkdownWriter::text(std::string_view text) {
  if (in_code_block_) {
    code_text_ += text;
    return;
  }
  if (in_table_) {
    table_cell_ += text;
    return;
  }
  bool first = true;
  while (true) {
    const std::size_t end = text.find('\n');
    const std::string_view piece = text.substr(0, end);
    if (!first) end_line();
    if (!piece.empty()) current_spans_.push_back({std::string(piece), current_style()});
    first = false;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

void MarkdownWriter::inline_code(std::string_view code) {
  std::string quoted;
  quoted.reserve(code.size() + 2);
  quoted += '`';
  quoted += code;
  quoted += '`';
  if (in_table_) {
    table_cell_ += quoted;
    return;
  }
  current_spans_.push_back({std::move(quoted), current_style().with_fg(TermColor::Cyan)});
}

void MarkdownWriter::line_break() { end_line(); }

void MarkdownWriter::thematic_break() {
  open_block();
  lines_.emplace_back().push(repeated("\u2500", 39), kDarkGray);
  blank_line_pending_ = true;
}

// The blocks hold views into pending_code_, which must stay unchanged until the highlighter
// returns. Result i belongs to block i, and blocks past the end of a short result stay plain.
void MarkdownWriter::highlight_code_blocks() {
  if (pending_code_.empty()) return;
  std::vector<CodeBlockText> blocks;
  blocks.reserve(pending_code_.size());
  for (const PendingCode& pending : pending_code_) {
    blocks.push_back({pending.language ? std::optional<std::string_view>(*pending.language) : std::nullopt, pending.code});
  }
  std::vector<HighlightedCode> highlighted = highlight_(blocks);
  // A block keeps its plain lines unless it got one line for each: the lines after it are
  // counted already.
  for (std::size_t i = 0; i < pending_code_.size() && i < highlighted.size(); ++i) {
    const PendingCode& pending = pending_code_[i];
    if (!highlighted[i] || highlighted[i]->size() != pending.line_count) continue;
    // Overwrites in place, so lines_ keeps its length and the positions of later blocks still
    // hold.
    std::move(highlighted[i]->begin(), highlighted[i]->end(), lines_.begin() + static_cast<std::ptrdiff_t>(pending.first_line));
  }
  pending_code_.clear();
}

std::vector<StyledLine> MarkdownWriter::finish() {
  end_line();
  highlight_code_blocks();
  return std::move(lines_);
}

}  // namespace zarn::tui::render
