/*
 * Turns an HTML page into Markdown by walking its parsed tree. A cheap scan of the tags first
 * estimates how deep the elements nest, and input past the limit is refused before the costly
 * parse. Converter then keeps a stack of frames: opening an element writes its leading markup, its
 * children follow, and finishing it writes the matching end or takes empty markup back. The output
 * goes through one MarkdownWriter, which holds spaces and line breaks back until content follows,
 * while stacks of lists and tables supply item numbers and header rules. The tree is freed only
 * after the text is complete.
 */
#include "tools/html_markdown.hpp"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gumbo.h>

#include "platform/text/letter_case.hpp"
#include "platform/text/utf8.hpp"
#include "tools/html_markdown_writer.hpp"

namespace zarn::tools {
namespace {

// The parser's cost grows with the square of the nesting depth (a megabyte of "<div>" takes
// minutes); real pages stay far below this.
constexpr std::size_t kMaxNesting = 1024;

bool starts_with_no_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && platform::text::equals_ascii_ignore_case(text.substr(0, prefix.size()), prefix);
}

// Tags that never hold children, or that the parser closes implicitly when the next one opens,
// so they do not add to the depth however often they appear unclosed.
bool opens_no_level(std::string_view name) {
  // The names are compared exactly, so the caller must pass the tag name in lower case.
  static constexpr std::string_view kNames[] = {
      "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source",
      "track", "wbr", "p", "li", "dt", "dd", "tr", "td", "th", "option", "optgroup", "thead", "tbody",
      "tfoot", "rp", "rt"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

bool holds_raw_text(std::string_view name) {
  return name == "script" || name == "style" || name == "textarea" || name == "title" || name == "xmp";
}

// An upper bound, roughly, of the element depth the parser will build, found by counting open and
// close tags without parsing.
std::size_t estimated_nesting(std::string_view html) {
  // For "<div><p><b></b></div>" the depth goes 1 at div, stays 1 at p, goes to 2 at b and back to
  // 0, so the result is 2.
  std::size_t depth = 0;
  std::size_t deepest = 0;
  std::size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    if (html.substr(i, 4) == "<!--") {
      const std::size_t end = html.find("-->", i + 4);
      // A comment that never ends hides the rest of the input, so there is nothing more to count.
      if (end == std::string_view::npos) break;
      i = end + 3;
      continue;
    }
    // Stepping past the "<" first means that every later "continue" makes progress, even when no
    // tag follows, as in "a < b".
    ++i;
    const bool closing = i < html.size() && html[i] == '/';
    if (closing) ++i;
    std::size_t name_end = i;
    while (name_end < html.size() && (std::isalnum(static_cast<unsigned char>(html[name_end])) || html[name_end] == '-')) {
      ++name_end;
    }
    // A tag name starts with a letter, so "<3" and "<!DOCTYPE" add no level; the search goes on
    // right behind the "<".
    if (name_end == i || !std::isalpha(static_cast<unsigned char>(html[i]))) continue;
    const std::string name = platform::text::to_ascii_lower(html.substr(i, name_end - i));
    const std::size_t tag_end = html.find('>', name_end);
    if (tag_end == std::string_view::npos) break;
    i = tag_end + 1;
    if (closing) {
      // Stray end tags are common, and the unsigned depth would wrap to a huge number if it went
      // below zero.
      if (!opens_no_level(name) && depth > 0) --depth;
      continue;
    }
    if (opens_no_level(name) || html[tag_end - 1] == '/') continue;
    if (holds_raw_text(name)) {
      // The element's text is not markup; jump to its end tag.
      std::size_t end = i;
      while ((end = html.find("</", end)) != std::string_view::npos &&
             !starts_with_no_case(html.substr(end + 2), name)) {
        end += 2;
      }
      if (end == std::string_view::npos) break;
      i = end;
      continue;
    }
    deepest = std::max(deepest, ++depth);
  }
  return deepest;
}

// Only for nodes that pass is_text_like, since it reads the text member of the node's union. The
// view points into the parsed tree and is valid only as long as the tree.
std::string_view node_text(const GumboNode* node) {
  const char* text = node->v.text.text;
  return text ? std::string_view(text, std::strlen(text)) : std::string_view();
}

// A missing attribute and an empty one both give an empty view, so callers treat them alike. The
// node must be an element, and the view lives as long as the tree.
std::string_view attribute(const GumboNode* node, const char* name) {
  const GumboAttribute* found = gumbo_get_attribute(&node->v.element.attributes, name);
  return found && found->value ? std::string_view(found->value) : std::string_view();
}

bool is_text_like(const GumboNode* node) {
  return node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA;
}

// The text of a subtree as written, line breaks and spaces kept; <br> reads as a line break.
std::string text_content(const GumboNode* root) {
  std::string out;
  // An explicit stack replaces recursion, so a deeply nested subtree cannot exhaust the call
  // stack.
  std::vector<const GumboNode*> pending{root};
  while (!pending.empty()) {
    const GumboNode* node = pending.back();
    pending.pop_back();
    if (is_text_like(node)) {
      out += node_text(node);
    } else if (node->type == GUMBO_NODE_ELEMENT) {
      if (node->v.element.tag == GUMBO_TAG_BR) out += '\n';
      const GumboVector& children = node->v.element.children;
      // Children are pushed last to first, so the first one is popped next and the text comes out
      // in document order. Counting down from length to 1 also keeps the unsigned index from
      // wrapping.
      for (unsigned i = children.length; i > 0; --i) pending.push_back(static_cast<const GumboNode*>(children.data[i - 1]));
    }
  }
  return out;
}

// The code language a pre block names in its class, as in class="language-cpp".
std::string_view code_language(const GumboNode* pre) {
  // The class of the pre element itself is looked at first, then those of its direct code
  // children; the first match wins.
  std::vector<const GumboNode*> candidates{pre};
  const GumboVector& children = pre->v.element.children;
  for (unsigned i = 0; i < children.length; ++i) {
    const auto* child = static_cast<const GumboNode*>(children.data[i]);
    if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_CODE) candidates.push_back(child);
  }
  for (const GumboNode* node : candidates) {
    std::string_view classes = attribute(node, "class");
    while (!classes.empty()) {
      // For "hl language-cpp" the first word "hl" matches no prefix and the second gives "cpp".
      // The minimum turns "no space found" into the end of the string.
      const std::size_t end = std::min(classes.find(' '), classes.size());
      const std::string_view word = classes.substr(0, end);
      for (const std::string_view prefix : {"language-", "lang-"}) {
        // A bare "language-" names nothing and is passed over.
        if (word.starts_with(prefix) && word.size() > prefix.size()) return word.substr(prefix.size());
      }
      // The last word has no space after it, so the step is capped at what is left; removing more
      // than that would be undefined.
      classes.remove_prefix(std::min(end + 1, classes.size()));
    }
  }
  return {};
}

// What finish() has to do once an element's children are written. open() picks the value, and None
// means that the element leaves no trace of its own.
enum class Closing { None, Block, Line, Markup, Link, Heading, Quote, List, ListItem, TableRow, TableCell, Table };

struct ListState {
  bool ordered;
  // The number the next item gets; it is read only for ordered lists.
  long next_number;
};

struct TableState {
  // Rows already finished; zero while the first row is being written, which is how finish_row
  // knows where the header rule goes.
  std::size_t rows = 0;
  // Cells opened so far in the current row; each new row sets it back to zero.
  std::size_t cells = 0;
};

// An element whose children are being written, and how to finish it.
struct Frame {
  const GumboNode* node;
  unsigned next_child = 0;
  Closing closing = Closing::None;
  // The closing text for markup and links, held here until the children are done.
  std::string markup{};
  std::optional<MarkdownWriter::Mark> start{};  // before the opening markup
  std::size_t opened_at = 0;                     // the output's size right after it
  bool untagged = false;  // text here keeps its lines (see Converter::text)
};

// These elements are dropped with all they contain, because visit() returns before it makes a
// frame for them.
bool is_skipped(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_HEAD: case GUMBO_TAG_SCRIPT: case GUMBO_TAG_STYLE: case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_TEMPLATE: case GUMBO_TAG_SVG: case GUMBO_TAG_MATH: case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_OBJECT: case GUMBO_TAG_EMBED: case GUMBO_TAG_CANVAS: case GUMBO_TAG_SELECT:
      return true;
    default:
      return false;
  }
}

// Elements set apart from their surroundings by a block break before and after.
bool is_paragraph_block(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_P: case GUMBO_TAG_TABLE: case GUMBO_TAG_FIGURE: case GUMBO_TAG_DL:
    case GUMBO_TAG_FIELDSET: case GUMBO_TAG_ADDRESS: case GUMBO_TAG_DETAILS:
      return true;
    default:
      return false;
  }
}

// Elements that start and end on a line of their own, without asking for a blank line.
bool is_line_block(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_DIV: case GUMBO_TAG_SECTION: case GUMBO_TAG_ARTICLE: case GUMBO_TAG_HEADER:
    case GUMBO_TAG_FOOTER: case GUMBO_TAG_NAV: case GUMBO_TAG_MAIN: case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_FIGCAPTION: case GUMBO_TAG_FORM: case GUMBO_TAG_SUMMARY: case GUMBO_TAG_DT:
    case GUMBO_TAG_DD: case GUMBO_TAG_CENTER: case GUMBO_TAG_LEGEND: case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_BODY: case GUMBO_TAG_HTML:
      return true;
    default:
      return false;
  }
}

// Zero stands for "not a heading", which open() relies on when it tests the result as a condition.
int heading_level(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_H1: return 1;
    case GUMBO_TAG_H2: return 2;
    case GUMBO_TAG_H3: return 3;
    case GUMBO_TAG_H4: return 4;
    case GUMBO_TAG_H5: return 5;
    case GUMBO_TAG_H6: return 6;
    default: return 0;
  }
}

// Links that lead nowhere outside a browser lose their brackets and keep only their text. A
// fragment such as "#part" still counts as a target; only the bare "#" does not.
bool is_link_target(std::string_view href) {
  return !href.empty() && href != "#" && !starts_with_no_case(href, "javascript:");
}

// Good for one run() only, since the writer gives its text away at the end. The frames mirror the
// path from the document to the current node, and lists_ and tables_ hold the open lists and
// tables, innermost last.
class Converter {
 public:
  // Walks the tree with a stack of its own: pages may nest a thousand levels deep.
  std::string run(const GumboNode* document) {
    frames_.push_back({document});
    while (!frames_.empty()) {
      Frame& frame = frames_.back();
      const GumboVector& children = frame.node->type == GUMBO_NODE_DOCUMENT ? frame.node->v.document.children
                                                                             : frame.node->v.element.children;
      if (frame.next_child < children.length) {
        // The index moves on before visit() is entered, because visit() may push a frame, and
        // growing the vector leaves the reference "frame" dangling.
        visit(static_cast<const GumboNode*>(children.data[frame.next_child++]));
      } else {
        // The frame is moved out before the pop, as finish() still needs its mark and closing
        // markup.
        Frame done = std::move(frames_.back());
        frames_.pop_back();
        finish(done);
      }
    }
    return writer_.finish();
  }

 private:
  void visit(const GumboNode* node) {
    if (is_text_like(node)) return text(node);
    // Comments and other nodes that are neither text nor elements leave nothing behind.
    if (node->type != GUMBO_NODE_ELEMENT) return;
    const GumboTag tag = node->v.element.tag;
    if (is_skipped(tag)) return;
    if (leaf(node, tag)) return;
    Frame frame{node};
    // The parent is still on top of the stack here, so this has to come before the push.
    frame.untagged = is_untagged(node, frames_.back().untagged);
    open(frame, tag);
    frames_.push_back(std::move(frame));
  }

  // Text outside every tag the page wrote keeps its lines: the parser put it into a body (or
  // html) element that the page never opened. Unknown tags do not count, so that a plain-text
  // answer with "<stdio.h>" in it keeps its lines after that too.
  static bool is_untagged(const GumboNode* element, bool parent_untagged) {
    const GumboTag tag = element->v.element.tag;
    if (tag == GUMBO_TAG_UNKNOWN) return parent_untagged;
    // For plain "a\nb" the parser adds html and body itself, so both are untagged and the line
    // break stays; inside a written "<p>" the same break becomes a space.
    return (tag == GUMBO_TAG_BODY || tag == GUMBO_TAG_HTML) && (element->parse_flags & GUMBO_INSERTION_IMPLIED) != 0;
  }

  void text(const GumboNode* node) {
    if (frames_.back().untagged) {
      writer_.verbatim_text(node_text(node));
    } else {
      writer_.flowing_text(node_text(node));
    }
  }

  // Elements written whole at once; true when `node` was one.
  bool leaf(const GumboNode* node, GumboTag tag) {
    switch (tag) {
      case GUMBO_TAG_BR:
        writer_.line_break();
        return true;
      case GUMBO_TAG_HR:
        writer_.block_break();
        writer_.atom("---");
        writer_.block_break();
        return true;
      case GUMBO_TAG_PRE: {
        // The children are read as bare text and never visited, so tags used for colouring code
        // put no Markdown marks into it.
        std::string code = text_content(node);
        if (!code.empty() && code.back() == '\n') code.pop_back();
        writer_.fenced_block(code_language(node), code);
        return true;
      }
      case GUMBO_TAG_CODE: case GUMBO_TAG_KBD: case GUMBO_TAG_SAMP:
        writer_.code_span(text_content(node));
        return true;
      case GUMBO_TAG_IMG: {
        const std::string_view src = attribute(node, "src");
        // An image without a source writes nothing, yet it still counts as handled.
        if (!src.empty()) writer_.atom("![" + std::string(attribute(node, "alt")) + "](" + std::string(src) + ")");
        return true;
      }
      default:
        return false;
    }
  }

  void open(Frame& frame, GumboTag tag) {
    if (const int level = heading_level(tag)) {
      writer_.block_break();
      // The mark comes after the break request and before the "# ", so undoing an empty heading
      // removes the marker but keeps the break. The size is noted after the marker, so that
      // finish() can tell whether anything followed it.
      frame.start = writer_.mark();
      writer_.open(std::string(static_cast<std::size_t>(level), '#') + " ");
      frame.opened_at = writer_.size();
      // A Markdown heading ends with its line, so breaks asked for inside it turn into spaces.
      writer_.begin_inline_only();
      frame.closing = Closing::Heading;
      return;
    }
    switch (tag) {
      case GUMBO_TAG_STRONG: case GUMBO_TAG_B:
        return open_markup(frame, "**");
      case GUMBO_TAG_EM: case GUMBO_TAG_I:
        return open_markup(frame, "*");
      case GUMBO_TAG_DEL: case GUMBO_TAG_S: case GUMBO_TAG_STRIKE:
        return open_markup(frame, "~~");
      case GUMBO_TAG_A: {
        const std::string_view href = attribute(frame.node, "href");
        // The frame keeps Closing::None, so the children are written as ordinary text.
        if (!is_link_target(href)) return;
        frame.start = writer_.mark();
        writer_.open("[");
        frame.opened_at = writer_.size();
        frame.closing = Closing::Link;
        frame.markup = "](" + std::string(href) + ")";
        return;
      }
      case GUMBO_TAG_BLOCKQUOTE:
        writer_.block_break();
        // The prefix is pushed after the break is requested, so the blank line ahead of the quote
        // belongs to the outer level and carries no ">".
        writer_.push_prefix({"> ", "> "});
        frame.closing = Closing::Quote;
        return;
      case GUMBO_TAG_UL: case GUMBO_TAG_OL: {
        // Called before this list is pushed, so lists_ tells whether there is an outer one.
        nested_list_break();
        long start = 1;
        if (tag == GUMBO_TAG_OL) {
          const std::string value(attribute(frame.node, "start"));
          char* end = nullptr;
          const long parsed = std::strtol(value.c_str(), &end, 10);
          // The whole value must be a number: "3" starts at 3, while "3a" stops at the letter and
          // leaves 1. A value too large for long is clamped by strtol and accepted.
          if (!value.empty() && end && *end == '\0') start = parsed;
        }
        lists_.push_back({tag == GUMBO_TAG_OL, start});
        frame.closing = Closing::List;
        return;
      }
      case GUMBO_TAG_LI: {
        writer_.line_break();
        std::string marker = "- ";
        // An item outside any list still gets a bullet.
        if (!lists_.empty() && lists_.back().ordered) {
          long& number = lists_.back().next_number;
          marker = std::to_string(number) + ". ";
          // A page may start a list at the largest number there is; the count stops there.
          if (number < std::numeric_limits<long>::max()) ++number;
        }
        // Later lines are indented by the marker's width: after "10. " they start with four
        // spaces, which keeps them and any nested list inside the item.
        writer_.push_prefix({marker, std::string(marker.size(), ' ')});
        frame.closing = Closing::ListItem;
        return;
      }
      case GUMBO_TAG_TABLE:
        writer_.block_break();
        tables_.push_back({});
        frame.closing = Closing::Table;
        return;
      case GUMBO_TAG_TR:
        // The break has to be requested before inline-only mode starts, where it would shrink to a
        // space and join this row to the previous one.
        writer_.line_break();
        writer_.begin_inline_only();
        writer_.open("|");
        if (!tables_.empty()) tables_.back().cells = 0;
        frame.closing = Closing::TableRow;
        return;
      case GUMBO_TAG_TD: case GUMBO_TAG_TH:
        // Whitespace between two cells may have left a space waiting, and open() would write it in
        // front of its own.
        writer_.drop_space();
        writer_.open(" ");
        if (!tables_.empty()) ++tables_.back().cells;
        frame.closing = Closing::TableCell;
        return;
      default:
        break;
    }
    if (is_paragraph_block(tag)) {
      writer_.block_break();
      frame.closing = Closing::Block;
    } else if (is_line_block(tag)) {
      writer_.line_break();
      frame.closing = Closing::Line;
    }
  }

  // The same text opens and closes the markup, so it is written first and then moved into the
  // frame.
  void open_markup(Frame& frame, std::string markup) {
    frame.start = writer_.mark();
    writer_.open(markup);
    frame.opened_at = writer_.size();
    frame.closing = Closing::Markup;
    frame.markup = std::move(markup);
  }

  // A list inside a list item continues the item's lines; elsewhere it is a paragraph of its own.
  void nested_list_break() {
    if (!lists_.empty()) {
      writer_.line_break();
    } else {
      writer_.block_break();
    }
  }

  // Undoes what open() set up for the same closing value, so a change to one of them needs its
  // counterpart in the other.
  void finish(Frame& frame) {
    switch (frame.closing) {
      case Closing::None:
        return;
      case Closing::Block:
        return writer_.block_break();
      case Closing::Line:
        return writer_.line_break();
      case Closing::Markup:
      case Closing::Link:
        return close_markup(frame);
      case Closing::Heading:
        // Inline-only mode is not part of the mark, so it has to be left on both paths, before any
        // undo.
        writer_.end_inline_only();
        if (writer_.size() == frame.opened_at) return writer_.undo_to(std::move(*frame.start));
        return writer_.block_break();
      case Closing::Quote:
        writer_.pop_prefix();
        return writer_.block_break();
      case Closing::List:
        lists_.pop_back();
        return nested_list_break();
      case Closing::ListItem:
        // The item's prefix goes first, so that the break is counted at the level outside the
        // item.
        writer_.pop_prefix();
        return writer_.line_break();
      case Closing::TableCell:
        writer_.close(" |");
        return;
      case Closing::TableRow:
        return finish_row();
      case Closing::Table:
        tables_.pop_back();
        return writer_.block_break();
    }
  }

  void close_markup(Frame& frame) {
    // Markup around nothing is taken back whole.
    if (writer_.size() == frame.opened_at) return writer_.undo_to(std::move(*frame.start));
    writer_.close(frame.markup);
  }

  void finish_row() {
    // Leaving inline-only mode first lets the break before the header rule be a real one.
    writer_.end_inline_only();
    if (tables_.empty()) return;
    TableState& table = tables_.back();
    // The first row is taken as the header whether its cells are th or td. With two cells the rule
    // is "| --- | --- |"; a first row without cells gets none, and no later row makes up for it.
    if (table.rows++ == 0 && table.cells > 0) {
      writer_.line_break();
      std::string rule = "|";
      for (std::size_t i = 0; i < table.cells; ++i) rule += " --- |";
      writer_.atom(rule);
    }
  }

  MarkdownWriter writer_;
  std::vector<Frame> frames_;
  std::vector<ListState> lists_;
  std::vector<TableState> tables_;
};

}  // namespace

std::optional<std::string> html_to_markdown(std::string_view html) {
  // This must come before the parse, which is the slow part. A depth of exactly kMaxNesting is
  // still accepted.
  if (estimated_nesting(html) > kMaxNesting) return std::nullopt;
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;  // the parse errors are not used, and recording each one copies the open elements
  GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
  if (!output) return std::nullopt;
  // The converter returns a string of its own, so the tree its views pointed into can be destroyed
  // next.
  std::string markdown = Converter().run(output->document);
  gumbo_destroy_output(&options, output);
  // gumbo's numeric character references overflow past 2^31 ("&#8111111111;" gives a lone
  // byte 0xC7), so its text is not always UTF-8.
  if (!platform::text::is_valid_utf8(markdown)) markdown = platform::text::decode_lossy(markdown);
  return markdown;
}

}  // namespace zarn::tools
