#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The text side of html_to_markdown: block structure is kept as pending line breaks that are
// written only when the next content arrives, so empty elements leave no blank lines and the text
// has no trailing ones. Each line starts with the prefixes of the open blockquotes and list items.
//
//   MarkdownWriter out;
//   out.push_prefix({"- ", "  "});
//   out.flowing_text("item   text");
//   out.pop_prefix();
//   out.finish();  // "- item text"
namespace zarn::tools {

class MarkdownWriter {
 public:
  struct Prefix {
    std::string first;  // on the first line written inside, e.g. a list marker
    std::string rest;
  };

  // Everything needed to take back output that turned out empty, such as "**" with no text.
  struct Mark {
    std::size_t size;
    bool at_line_start;
    int pending_breaks;
    std::size_t break_depth;
    bool pending_space;
    bool just_opened;
    std::vector<bool> firsts_written;
  };

  // Text as HTML shows it: every run of white space is one space.
  void flowing_text(std::string_view text);
  // Text that keeps its spaces and line breaks.
  void verbatim_text(std::string_view text);

  // Opens inline markup such as "**" or "[": white space right after it is dropped.
  void open(std::string_view markup);
  // Closes inline markup; a space before it moves after it.
  void close(std::string_view markup);
  // A word that stands alone, such as an image.
  void atom(std::string_view text) { write_content(text); }
  void code_span(std::string_view code);
  void fenced_block(std::string_view info, std::string_view code);

  void line_break() { request_breaks(1); }
  void block_break() { request_breaks(2); }
  void drop_space() { pending_space_ = false; }

  // Inside headings and table cells everything stays on one line.
  void begin_inline_only() { ++inline_only_; }
  void end_inline_only() { --inline_only_; }

  void push_prefix(Prefix prefix);
  void pop_prefix();

  Mark mark() const;
  void undo_to(Mark mark);
  std::size_t size() const { return out_.size(); }

  std::string finish();

 private:
  void request_breaks(int count);
  void write_content(std::string_view text);
  void prepare_for_content();
  void hard_newline();
  void new_line();
  void append_prefixes();
  void append_blank_line_prefix();

  std::string out_;
  std::vector<Prefix> prefixes_;
  std::vector<bool> firsts_written_;
  bool at_line_start_ = true;
  int pending_breaks_ = 0;
  std::size_t break_depth_ = 0;  // the prefixes the blank line of a pending break carries
  bool pending_space_ = false;
  bool just_opened_ = false;
  int inline_only_ = 0;
};

}  // namespace zarn::tools
