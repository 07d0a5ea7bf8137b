#include "tui/render/markdown.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "tui/render/highlight.hpp"
#include "tui/render/long_paragraph.hpp"
#include "tui/render/parse_arena.hpp"
#include "tui/render/markdown_writer.hpp"

namespace zarn::tui::render {
namespace {

struct Extensions {
  cmark_syntax_extension* table = nullptr;
  cmark_syntax_extension* strikethrough = nullptr;
};

// Registration fills a list inside the library; done once, read-only afterwards.
const Extensions& extensions() {
  static const Extensions found = [] {
    cmark_gfm_core_extensions_ensure_registered();
    return Extensions{cmark_find_syntax_extension("table"), cmark_find_syntax_extension("strikethrough")};
  }();
  return found;
}

struct ParserFree {
  void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};
struct NodeFree {
  void operator()(cmark_node* node) const { cmark_node_free(node); }
};
struct IterFree {
  void operator()(cmark_iter* iter) const { cmark_iter_free(iter); }
};

std::string_view literal(cmark_node* node) {
  const char* text = cmark_node_get_literal(node);
  return text ? std::string_view(text) : std::string_view();
}

// cmark keeps paragraph nodes inside the items of a tight list; their text continues the marker
// line with no separator, so they are skipped as if absent.
bool is_tight_item_paragraph(cmark_node* paragraph) {
  cmark_node* item = cmark_node_parent(paragraph);
  if (!item || cmark_node_get_type(item) != CMARK_NODE_ITEM) return false;
  cmark_node* list = cmark_node_parent(item);
  return list && cmark_node_get_list_tight(list) != 0;
}

enum class Extension { kNone, kTable, kTableRow, kTableCell, kStrikethrough };

Extension extension_of(cmark_node* node) {
  const char* name = cmark_node_get_type_string(node);
  if (!name) return Extension::kNone;
  if (std::strcmp(name, "table") == 0) return Extension::kTable;
  if (std::strcmp(name, "table_row") == 0 || std::strcmp(name, "table_header") == 0) return Extension::kTableRow;
  if (std::strcmp(name, "table_cell") == 0) return Extension::kTableCell;
  if (std::strcmp(name, "strikethrough") == 0) return Extension::kStrikethrough;
  return Extension::kNone;
}

void enter_extension(MarkdownWriter& writer, cmark_node* node) {
  switch (extension_of(node)) {
    case Extension::kTable: writer.start_table(); break;
    case Extension::kTableRow:
      if (cmark_gfm_extensions_get_table_row_is_header(node)) {
        writer.start_table_head();
      } else {
        writer.start_table_row();
      }
      break;
    case Extension::kTableCell: writer.start_table_cell(); break;
    case Extension::kStrikethrough: writer.start_strikethrough(); break;
    case Extension::kNone: break;
  }
}

void exit_extension(MarkdownWriter& writer, cmark_node* node) {
  switch (extension_of(node)) {
    case Extension::kTable: writer.end_table(); break;
    case Extension::kTableRow:
      if (cmark_gfm_extensions_get_table_row_is_header(node)) {
        writer.end_table_head();
      } else {
        writer.end_table_row();
      }
      break;
    case Extension::kTableCell: writer.end_table_cell(); break;
    case Extension::kStrikethrough: writer.end_inline(); break;
    case Extension::kNone: break;
  }
}

std::optional<std::string> code_language(cmark_node* node) {
  int length = 0;
  int offset = 0;
  char fence = 0;
  if (!cmark_node_get_fenced(node, &length, &offset, &fence)) return std::nullopt;
  const char* info = cmark_node_get_fence_info(node);
  if (!info || !*info) return std::nullopt;
  return std::string(info);
}

void enter(MarkdownWriter& writer, cmark_node* node) {
  switch (cmark_node_get_type(node)) {
    case CMARK_NODE_PARAGRAPH:
      if (!is_tight_item_paragraph(node)) writer.start_paragraph();
      break;
    case CMARK_NODE_HEADING: writer.start_heading(cmark_node_get_heading_level(node)); break;
    case CMARK_NODE_BLOCK_QUOTE: writer.start_block_quote(); break;
    case CMARK_NODE_CODE_BLOCK:
      writer.start_code_block(code_language(node));
      writer.text(literal(node));
      writer.end_code_block();
      break;
    case CMARK_NODE_LIST:
      if (cmark_node_get_list_type(node) == CMARK_ORDERED_LIST) {
        const int start = cmark_node_get_list_start(node);
        writer.start_list(static_cast<std::uint64_t>(start < 0 ? 0 : start));
      } else {
        writer.start_list(std::nullopt);
      }
      break;
    case CMARK_NODE_ITEM: writer.start_item(); break;
    case CMARK_NODE_EMPH: writer.start_emphasis(); break;
    case CMARK_NODE_STRONG: writer.start_strong(); break;
    case CMARK_NODE_LINK: writer.start_link(); break;
    case CMARK_NODE_TEXT: writer.text(literal(node)); break;
    case CMARK_NODE_CODE: writer.inline_code(literal(node)); break;
    case CMARK_NODE_SOFTBREAK:
    case CMARK_NODE_LINEBREAK: writer.line_break(); break;
    case CMARK_NODE_THEMATIC_BREAK: writer.thematic_break(); break;
    case CMARK_NODE_DOCUMENT:
    case CMARK_NODE_HTML_BLOCK:
    case CMARK_NODE_HTML_INLINE:
    case CMARK_NODE_IMAGE: break;
    default: enter_extension(writer, node); break;
  }
}

void leave(MarkdownWriter& writer, cmark_node* node) {
  switch (cmark_node_get_type(node)) {
    case CMARK_NODE_PARAGRAPH:
      if (!is_tight_item_paragraph(node)) writer.end_paragraph();
      break;
    case CMARK_NODE_HEADING: writer.end_heading(); break;
    case CMARK_NODE_BLOCK_QUOTE: writer.end_block_quote(); break;
    case CMARK_NODE_LIST: writer.end_list(); break;
    case CMARK_NODE_ITEM: writer.end_item(); break;
    case CMARK_NODE_EMPH:
    case CMARK_NODE_STRONG:
    case CMARK_NODE_LINK: writer.end_inline(); break;
    case CMARK_NODE_DOCUMENT:
    case CMARK_NODE_IMAGE: break;
    default: exit_extension(writer, node); break;
  }
}

// Notes the start of each top-level block that could resume a rendering. cmark places a table
// split off the end of a paragraph at that paragraph's first line and gives the rest of the
// paragraph no position at all; a block after such a one, or overlapping the lines of the block
// before it, is passed over.
class ResumeTracker {
 public:
  // `start` and `end` are lines of the whole text, 0 for no position.
  void enter_top_level(int start, int end, const MarkdownWriter& writer) {
    if (previous_end_ > 0 && start > previous_end_) {
      last_ = ResumePoint{static_cast<std::size_t>(start), writer.line_count(), writer.blank_line_pending()};
    }
    previous_end_ = start > 0 && end >= start ? end : 0;
  }
  const std::optional<ResumePoint>& last() const { return last_; }

 private:
  int previous_end_ = 0;  // 0 before the first block and after one without a position
  std::optional<ResumePoint> last_;
};

using Document = std::unique_ptr<cmark_node, NodeFree>;

Document parse_document(std::string_view text, cmark_mem* memory = nullptr) {
  const Extensions& found = extensions();
  const std::unique_ptr<cmark_parser, ParserFree> parser(
      memory != nullptr ? cmark_parser_new_with_mem(CMARK_OPT_DEFAULT, memory) : cmark_parser_new(CMARK_OPT_DEFAULT));
  if (found.table) cmark_parser_attach_syntax_extension(parser.get(), found.table);
  if (found.strikethrough) cmark_parser_attach_syntax_extension(parser.get(), found.strikethrough);
  cmark_parser_feed(parser.get(), text.data(), text.size());
  return Document(cmark_parser_finish(parser.get()));
}

// The document's blocks into the writer; its line 1 is line `line_offset` + 1 of the whole text.
void render_document(MarkdownWriter& writer, std::string_view text, ResumeTracker* tracker, int line_offset) {
  const Document document = parse_document(text);
  if (!document) return;
  const std::unique_ptr<cmark_iter, IterFree> iter(cmark_iter_new(document.get()));
  cmark_event_type event;
  while ((event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
    cmark_node* node = cmark_iter_get_node(iter.get());
    if (event == CMARK_EVENT_ENTER) {
      if (tracker && cmark_node_parent(node) == document.get()) {
        const int start = cmark_node_get_start_line(node);
        const int end = cmark_node_get_end_line(node);
        tracker->enter_top_level(start > 0 ? start + line_offset : 0, end > 0 ? end + line_offset : 0, writer);
      }
      enter(writer, node);
    } else if (event == CMARK_EVENT_EXIT) {
      leave(writer, node);
    }
  }
}

// A piece of a long paragraph: its inlines, continuing the paragraph the writer has open. It is
// parsed in the arena, and its tree goes with the arena's reset rather than node by node.
void render_paragraph_piece(MarkdownWriter& writer, std::string_view piece) {
  Document document = parse_document(piece, ParseArena::memory());
  if (document) {
    const std::unique_ptr<cmark_iter, IterFree> iter(cmark_iter_new(document.get()));
    cmark_event_type event;
    while ((event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
      cmark_node* node = cmark_iter_get_node(iter.get());
      if (cmark_node_get_type(node) == CMARK_NODE_PARAGRAPH && cmark_node_parent(node) == document.get()) continue;
      if (event == CMARK_EVENT_ENTER) {
        enter(writer, node);
      } else if (event == CMARK_EVENT_EXIT) {
        leave(writer, node);
      }
    }
  }
  (void)document.release();
  ParseArena::reset();
}

// `run`, a stretch of a long paragraph from one clean cut to another or to its end, into the
// paragraph the writer has open, a piece at a time.
void write_paragraph_run(MarkdownWriter& writer, std::string_view run, bool ends_paragraph) {
  const ParseArena arena;
  for (std::size_t at = 0; at < run.size();) {
    const std::size_t end = piece_end(run, at);
    // A piece parsed alone loses the spaces at its end, which inside the paragraph are text.
    std::size_t text_end = end;
    const bool inside = end < run.size() || !ends_paragraph;
    while (inside && text_end > at && run[text_end - 1] == ' ') --text_end;
    render_paragraph_piece(writer, run.substr(at, text_end - at));
    if (text_end < end) writer.text(run.substr(text_end, end - text_end));
    at = end;
    // The spans of the whole, foreseen from those of the pieces so far, with an eighth more.
    if (at < run.size()) {
      const double per_byte = static_cast<double>(writer.line_span_count()) / static_cast<double>(at);
      writer.foresee_spans(static_cast<std::size_t>(per_byte * static_cast<double>(run.size()) * 1.125) + 16);
    }
  }
}

void render_long_paragraph(MarkdownWriter& writer, std::string_view paragraph, ResumeTracker* tracker, int line) {
  if (tracker) tracker->enter_top_level(line, line, writer);
  if (paragraph.ends_with('\n')) paragraph.remove_suffix(1);
  writer.start_paragraph();
  write_paragraph_run(writer, paragraph, true);
  writer.end_paragraph();
}

int line_count(std::string_view text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

void render_markdown(MarkdownWriter& writer, std::string_view text, ResumeTracker* tracker = nullptr,
                     int line_offset = 0) {
  const std::optional<LongParagraph> found = find_long_paragraph(text);
  if (!found) return render_document(writer, text, tracker, line_offset);
  const std::string_view before = text.substr(0, found->begin);
  if (!before.empty()) render_document(writer, before, tracker, line_offset);
  const int line = line_offset + line_count(before) + 1;
  render_long_paragraph(writer, text.substr(found->begin, found->end - found->begin), tracker, line);
  render_markdown(writer, text.substr(found->end), tracker, line);
}

}  // namespace

std::optional<std::vector<StyledLine>> default_code_highlighter(std::optional<std::string_view> language,
                                                                std::string_view code) {
  return highlight_code_block(code, language);
}

std::vector<StyledLine> markdown_to_lines(std::string_view text) {
  static const CodeHighlighter plain = default_code_highlighter;
  return markdown_to_lines(text, plain);
}

std::vector<StyledLine> markdown_to_lines(std::string_view text, const CodeHighlighter& highlight) {
  if (text.empty()) return {};
  MarkdownWriter writer(highlight);
  render_markdown(writer, text);
  return writer.finish();
}

StyledLine render_paragraph_run(std::string_view run, bool ends_paragraph) {
  static const CodeHighlighter kNoCode;
  MarkdownWriter writer(kNoCode);
  writer.start_paragraph();
  write_paragraph_run(writer, run, ends_paragraph);
  StyledLine line;
  for (StyledLine& written : writer.finish()) {
    if (line.spans.empty()) {
      line = std::move(written);
    } else {
      for (StyledSpan& span : written.spans) line.spans.push_back(std::move(span));
    }
  }
  return line;
}

BlockRendering render_markdown_blocks(std::string_view text, const CodeHighlighter& highlight, bool blank_line_pending) {
  if (text.empty()) return {};
  MarkdownWriter writer(highlight, blank_line_pending);
  ResumeTracker tracker;
  render_markdown(writer, text, &tracker);
  return {writer.finish(), tracker.last()};
}

}  // namespace zarn::tui::render
