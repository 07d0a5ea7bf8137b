#include "tui/render/markdown.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "tui/render/highlight.hpp"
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

Document parse_document(std::string_view text) {
  const Extensions& found = extensions();
  const std::unique_ptr<cmark_parser, ParserFree> parser(cmark_parser_new(CMARK_OPT_DEFAULT));
  if (found.table) cmark_parser_attach_syntax_extension(parser.get(), found.table);
  if (found.strikethrough) cmark_parser_attach_syntax_extension(parser.get(), found.strikethrough);
  cmark_parser_feed(parser.get(), text.data(), text.size());
  // Finishing parses the inlines with the extensions' characters added to a table that every
  // parser shares, and takes them out again after: two at once would undo each other's.
  static std::mutex finishing;
  const std::lock_guard one_at_a_time(finishing);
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

// Line ends as the parser counts them: "\n", "\r\n" or a lone "\r".
int line_ends(std::string_view text) {
  std::ptrdiff_t count = std::count(text.begin(), text.end(), '\n');
  for (std::size_t at = text.find('\r'); at != std::string_view::npos; at = text.find('\r', at + 1)) {
    if (at + 1 == text.size() || text[at + 1] != '\n') ++count;
  }
  return static_cast<int>(count);
}

// The text's blocks, each line of at least kPlainLineBytes a paragraph of its text as written,
// which parts the text around it into documents of their own. Line `line_offset` + 1 of the
// whole text is the text's first.
void render_markdown(MarkdownWriter& writer, std::string_view text, ResumeTracker* tracker = nullptr,
                     int line_offset = 0) {
  while (const std::optional<PlainLine> found = find_plain_line(text)) {
    const auto [begin, end] = *found;
    if (begin > 0) render_document(writer, text.substr(0, begin), tracker, line_offset);
    const std::string_view plain = text.substr(begin, end - begin);
    const std::size_t next = std::min(end + 1, text.size());
    if (tracker) {
      const int line = line_offset + line_ends(text.substr(0, begin)) + 1;
      tracker->enter_top_level(line, line + line_ends(plain), writer);
      line_offset = line - 1 + line_ends(text.substr(begin, next - begin));
    }
    writer.start_paragraph();
    writer.text(plain);
    writer.end_paragraph();
    text.remove_prefix(next);
  }
  if (!text.empty()) render_document(writer, text, tracker, line_offset);
}

}  // namespace

std::optional<PlainLine> find_plain_line(std::string_view text) {
  for (std::size_t at = 0; at < text.size() && text.size() - at >= kPlainLineBytes;) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    if (end - at >= kPlainLineBytes) return PlainLine{at, end};
    at = end + 1;
  }
  return std::nullopt;
}

std::vector<HighlightedCode> default_code_highlighter(std::span<const CodeBlockText> blocks) {
  return highlight_code_blocks(blocks);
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

BlockRendering render_markdown_blocks(std::string_view text, const CodeHighlighter& highlight, bool blank_line_pending) {
  if (text.empty()) return {.lines = {}, .last_resume_point = std::nullopt, .blank_line_pending = blank_line_pending};
  MarkdownWriter writer(highlight, blank_line_pending);
  ResumeTracker tracker;
  render_markdown(writer, text, &tracker);
  const bool pending = writer.blank_line_pending();
  return {.lines = writer.finish(), .last_resume_point = tracker.last(), .blank_line_pending = pending};
}

}  // namespace zarn::tui::render
