/*
 * Builds Markdown text while delaying whitespace: spaces and line breaks are only noted, and
 * prepare_for_content writes them when real content arrives. This is how repeated breaks merge,
 * spaces collapse and nothing blank starts the output. Quotes and list items are a stack of line
 * prefixes, each with one text for its first line and another for the rest. A caller can take a
 * mark before opening markup and go back to it if nothing came of it. finish() ends the writer's
 * use, as it moves the text out.
 */
#include "tools/html_markdown_writer.hpp"

#include <algorithm>
#include <utility>

namespace zarn::tools {
namespace {

// Only ASCII blanks count, so a no-break space is kept as part of a word.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// For "a``b`c" and a backtick this gives 2; the callers make their delimiter one longer.
std::size_t longest_run(std::string_view text, char c) {
  std::size_t longest = 0;
  std::size_t run = 0;
  for (const char x : text) {
    run = x == c ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

}  // namespace

void MarkdownWriter::flowing_text(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (is_ascii_space(text[i])) {
      // A whole run of blanks sets one flag, so "a \n b" becomes "a b". Right after opening markup
      // it is ignored, because "** a" would not read as bold.
      if (!just_opened_) pending_space_ = true;
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && !is_ascii_space(text[end])) ++end;
    write_content(text.substr(i, end - i));
    i = end;
  }
}

void MarkdownWriter::verbatim_text(std::string_view text) {
  // A heading or table row has to stay on one line, so line breaks cannot be kept there.
  if (inline_only_ > 0) return flowing_text(text);
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t newline = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, newline - start);
    // A line of blanks adds no characters of its own; only its line break is kept.
    if (line.find_first_not_of(" \t\r\f") != std::string_view::npos) {
      prepare_for_content();
      out_ += line;
    } else if (newline == text.size() && !line.empty() && !just_opened_) {
      // Only spaces, between two inline elements.
      pending_space_ = true;
    }
    if (newline == text.size()) break;
    hard_newline();
    start = newline + 1;
  }
}

void MarkdownWriter::open(std::string_view markup) {
  write_content(markup);
  // Set after the write, since write_content clears the flag.
  just_opened_ = true;
}

// A space waiting before the end markup is moved behind it: "<i>it </i>line" becomes "*it* line".
void MarkdownWriter::close(std::string_view markup) {
  const bool space = pending_space_;
  pending_space_ = false;
  write_content(markup);
  pending_space_ = space;
}

void MarkdownWriter::code_span(std::string_view code) {
  std::string collapsed;
  for (const char c : code) {
    if (!is_ascii_space(c)) {
      collapsed += c;
    } else if (!collapsed.empty() && collapsed.back() != ' ') {
      collapsed += ' ';
    }
  }
  while (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
  if (collapsed.empty()) return;
  // The delimiter must be longer than any run of backticks inside, and a space keeps it apart from
  // a backtick at the edge: "`x`" is written as "`` `x` ``".
  const std::string ticks(longest_run(collapsed, '`') + 1, '`');
  const bool pad = collapsed.front() == '`' || collapsed.back() == '`';
  write_content(ticks + (pad ? " " : "") + collapsed + (pad ? " " : "") + ticks);
}

void MarkdownWriter::fenced_block(std::string_view info, std::string_view code) {
  // A fence needs lines of its own, so inside a heading or table cell the code becomes a span and
  // the language is dropped.
  if (inline_only_ > 0) return code_span(code);
  const std::string fence(std::max<std::size_t>(3, longest_run(code, '`') + 1), '`');
  block_break();
  prepare_for_content();
  out_ += fence;
  out_ += info;
  std::size_t start = 0;
  while (start < code.size()) {
    const std::size_t newline = std::min(code.find('\n', start), code.size());
    // The code is appended directly, which keeps its spacing, and new_line repeats the prefixes,
    // so each line stays inside its quote or list item.
    new_line();
    out_ += code.substr(start, newline - start);
    start = newline + 1;
  }
  new_line();
  out_ += fence;
  block_break();
}

// prefixes_ and firsts_written_ run in parallel and must be pushed and popped together.
void MarkdownWriter::push_prefix(Prefix prefix) {
  prefixes_.push_back(std::move(prefix));
  firsts_written_.push_back(false);
}

void MarkdownWriter::pop_prefix() {
  prefixes_.pop_back();
  firsts_written_.pop_back();
  // A break requested inside the closed level may still be waiting. After a quote's last paragraph
  // its depth drops from 1 to 0, so the blank line below the quote has no ">".
  break_depth_ = std::min(break_depth_, prefixes_.size());
}

// The prefixes and inline-only mode are not saved, so both must be back to the same state before
// undo_to is called.
MarkdownWriter::Mark MarkdownWriter::mark() const {
  return {out_.size(), at_line_start_, pending_breaks_, break_depth_, pending_space_, just_opened_, firsts_written_};
}

void MarkdownWriter::undo_to(Mark mark) {
  out_.resize(mark.size);
  at_line_start_ = mark.at_line_start;
  pending_breaks_ = mark.pending_breaks;
  break_depth_ = mark.break_depth;
  pending_space_ = mark.pending_space;
  just_opened_ = mark.just_opened;
  firsts_written_ = std::move(mark.firsts_written);
}

std::string MarkdownWriter::finish() {
  while (!out_.empty() && is_ascii_space(out_.back())) out_.pop_back();
  return std::move(out_);
}

void MarkdownWriter::request_breaks(int count) {
  if (inline_only_ > 0) {
    if (!just_opened_) pending_space_ = true;
    return;
  }
  // The depth is taken from the first request in a run, and pop_prefix can only lower it
  // afterwards.
  if (pending_breaks_ == 0) break_depth_ = prefixes_.size();
  // Requests do not add up: the largest one wins, so closing several nested blocks gives a single
  // gap.
  pending_breaks_ = std::max(pending_breaks_, count);
}

void MarkdownWriter::write_content(std::string_view text) {
  prepare_for_content();
  out_ += text;
  just_opened_ = false;
}

// Writes what must come before content: the pending line breaks, the line's prefixes, a space.
void MarkdownWriter::prepare_for_content() {
  // Breaks before the first content are discarded, so the output never starts with blank lines.
  if (pending_breaks_ > 0 && !out_.empty()) {
    if (!at_line_start_) out_ += '\n';
    if (pending_breaks_ > 1 && !out_.ends_with("\n\n")) {
      append_blank_line_prefix();
      out_ += '\n';
    }
    at_line_start_ = true;
  }
  pending_breaks_ = 0;
  // At the start of a line the prefixes take the place of a waiting space, which is dropped.
  if (at_line_start_) {
    append_prefixes();
    at_line_start_ = false;
  } else if (pending_space_) {
    out_ += ' ';
  }
  pending_space_ = false;
}

void MarkdownWriter::hard_newline() {
  // A break already waiting separates the lines well enough.
  if (pending_breaks_ > 0 || out_.empty()) return;
  out_ += '\n';
  at_line_start_ = true;
  pending_space_ = false;
}

void MarkdownWriter::new_line() {
  out_ += '\n';
  // Prefixes are written at once rather than with the next content, so that empty code lines get
  // them too.
  append_prefixes();
  at_line_start_ = false;
}

void MarkdownWriter::append_prefixes() {
  for (std::size_t i = 0; i < prefixes_.size(); ++i) {
    // For an item nested in a started item, the outer level gives its indent and the inner one its
    // marker: "  " and "- " make "  - b".
    out_ += firsts_written_[i] ? prefixes_[i].rest : prefixes_[i].first;
    firsts_written_[i] = true;
  }
}

void MarkdownWriter::append_blank_line_prefix() {
  const std::size_t start = out_.size();
  // Between two paragraphs of a quote this adds "> ", which is then trimmed to ">". The start
  // position keeps the trimming away from earlier text.
  for (std::size_t i = 0; i < std::min(break_depth_, prefixes_.size()); ++i) out_ += prefixes_[i].rest;
  while (out_.size() > start && out_.back() == ' ') out_.pop_back();
}

}  // namespace zarn::tools
