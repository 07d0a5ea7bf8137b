#include "tui/render/markdown_stream.hpp"

#include <algorithm>
#include <utility>

#include "platform/text/large_buffer.hpp"
#include "platform/text/whitespace.hpp"
#include "tui/render/long_paragraph.hpp"

namespace zarn::tui::render {
namespace {

std::string cache_key(std::optional<std::string_view> language, std::string_view code) {
  std::string key;
  key.reserve(2 + (language ? language->size() : 0) + code.size());
  key += language ? '+' : '-';
  if (language) key += *language;
  key += '\0';
  key += code;
  return key;
}

std::size_t estimated_bytes(const std::string& key, const std::optional<std::vector<StyledLine>>& lines) {
  std::size_t bytes = sizeof(void*) * 8 + key.size();
  if (!lines) return bytes;
  for (const StyledLine& line : *lines) {
    bytes += sizeof(StyledLine);
    for (const StyledSpan& span : line.spans) bytes += sizeof(StyledSpan) + span.content.size();
  }
  return bytes;
}

bool is_blank(const StyledLine& line) {
  for (const StyledSpan& span : line.spans) {
    if (span.content.find_first_not_of(' ') != std::string::npos) return false;
  }
  return true;
}

bool looks_like_table_row(std::string_view line) {
  while (line.ends_with('\n')) line.remove_suffix(1);
  line = platform::text::trim(line);
  return line.size() >= 2 && line.front() == '|' && line.back() == '|';
}

constexpr std::string_view kLineEnds = "\r\n";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The first "\n" or "\r" at or after `from`: each looked for on its own, at memchr's pace, since
// the closed part of an answer can be a line of megabytes.
std::size_t find_line_end(std::string_view text, std::size_t from) {
  const std::size_t line_feed = text.find('\n', from);
  const std::size_t carriage_return = text.substr(0, line_feed).find('\r', from);
  return carriage_return != std::string_view::npos ? carriage_return : line_feed;
}

// Byte offset of the 1-based `line`, lines ended as the Markdown parser ends them.
std::size_t line_offset(std::string_view text, std::size_t line) {
  std::size_t at = 0;
  for (std::size_t number = 1; number < line; ++number) {
    const std::size_t end = find_line_end(text, at);
    if (end == std::string_view::npos) return text.size();
    at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return at;
}

bool ends_line(std::string_view text, std::size_t at) { return at >= text.size() || kLineEnds.find(text[at]) != std::string_view::npos; }

// Past the indentation, quote markers and list markers that open the line at `at`.
std::size_t after_container_markers(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    const char c = text[at];
    if (c == ' ' || c == '\t' || c == '>') {
      ++at;
    } else if ((c == '-' || c == '+' || c == '*') && (ends_line(text, at + 1) || text[at + 1] == ' ' || text[at + 1] == '\t')) {
      ++at;
    } else if (c >= '0' && c <= '9') {
      std::size_t end = at;
      while (end < text.size() && end - at < 9 && text[end] >= '0' && text[end] <= '9') ++end;
      if (end >= text.size() || (text[end] != '.' && text[end] != ')')) break;
      if (!ends_line(text, end + 1) && text[end + 1] != ' ' && text[end + 1] != '\t') break;
      at = end + 1;
    } else {
      break;
    }
  }
  return at;
}

// Whether a link reference definition may begin in `text`: one begins a line, after any
// container markers, with "[", and its label ends in "]:".
bool may_define_link(std::string_view text) {
  std::size_t line = 0;
  while (line < text.size()) {
    const std::size_t at = after_container_markers(text, line);
    if (at < text.size() && text[at] == '[') return text.find("]:", at) != std::string_view::npos;
    const std::size_t end = find_line_end(text, line);
    if (end == std::string_view::npos) break;
    line = end + 1;
  }
  return false;
}

// How much a long paragraph's line grows before a commit hands out its next part.
constexpr std::size_t kLongLinePartBytes = std::size_t{128} << 10;

// The last clean cut of `line` at or after the clean cut `from`; `from` when there is none yet.
std::size_t last_clean_cut(std::string_view line, std::size_t from) {
  std::size_t cut = from;
  for (std::size_t next = piece_end(line, cut); next < line.size(); next = piece_end(line, cut)) cut = next;
  return cut;
}

}  // namespace

CodeBlockCache::CodeBlockCache(CodeHighlighter highlight, std::size_t capacity_bytes)
    : highlight_(std::move(highlight)), capacity_(capacity_bytes) {}

std::optional<std::vector<StyledLine>> CodeBlockCache::highlight(std::optional<std::string_view> language,
                                                                 std::string_view code) {
  if (!highlight_) return std::nullopt;
  std::string key = cache_key(language, code);
  if (const auto found = index_.find(key); found != index_.end()) {
    order_.splice(order_.begin(), order_, found->second);
    return found->second->lines;
  }

  std::optional<std::vector<StyledLine>> lines = highlight_(language, code);
  // Refusals (no tag, too large, unknown language) are quick to repeat and not worth the room.
  if (!lines) return lines;
  // An open block grows with every commit: its previous, shorter self will not be asked again.
  if (last_inserted_) {
    const Entry& last = **last_inserted_;
    const std::string_view key_view(key);
    if (last.language_size == key_view.find('\0') && key_view.starts_with(last.key)) {
      bytes_ -= last.bytes;
      index_.erase(last.key);
      order_.erase(*last_inserted_);
    }
    last_inserted_.reset();
  }

  const std::size_t bytes = estimated_bytes(key, lines);
  if (bytes > capacity_) return lines;
  evict_to(capacity_ - bytes);
  const std::size_t language_size = key.find('\0');
  order_.push_front(Entry{std::move(key), language_size, lines, bytes});
  bytes_ += bytes;
  index_.emplace(order_.front().key, order_.begin());
  last_inserted_ = order_.begin();
  return lines;
}

void CodeBlockCache::evict_to(std::size_t capacity) {
  while (bytes_ > capacity && !order_.empty()) {
    auto oldest = std::prev(order_.end());
    if (last_inserted_ && *last_inserted_ == oldest) last_inserted_.reset();
    bytes_ -= oldest->bytes;
    index_.erase(oldest->key);
    order_.erase(oldest);
  }
}

CodeHighlighter CodeBlockCache::as_highlighter() {
  return [this](std::optional<std::string_view> language, std::string_view code) {
    return highlight(language, code);
  };
}

void CodeBlockCache::clear() {
  index_.clear();
  order_.clear();
  last_inserted_.reset();
  bytes_ = 0;
}

MarkdownStream::MarkdownStream() : MarkdownStream(default_code_highlighter) {}

MarkdownStream::MarkdownStream(CodeHighlighter highlight) : cache_(std::move(highlight)) {}

std::vector<StyledLine> MarkdownStream::render(std::string_view text) const {
  return markdown_to_lines(text, cache_.as_highlighter());
}

BlockRendering MarkdownStream::render_open(std::size_t end) const {
  const std::string_view open = std::string_view(text_).substr(open_from_, end - open_from_);
  return render_markdown_blocks(open, cache_.as_highlighter(), closed_blank_pending_);
}

bool MarkdownStream::is_blank_at(const BlockRendering& open, std::size_t index) const {
  return index >= closed_lines_ ? is_blank(open.lines[index - closed_lines_]) : last_closed_blank_;
}

std::vector<StyledLine> MarkdownStream::take_rendered_lines(BlockRendering& open, std::size_t from,
                                                            std::size_t to) const {
  std::vector<StyledLine> lines;
  if (from < to) lines.reserve(to - from);
  // A line of a long paragraph is megabytes of spans: moved out rather than copied.
  for (std::size_t index = from; index < to; ++index) {
    if (index < closed_lines_) {
      lines.push_back(last_closed_line_);
    } else {
      lines.push_back(std::move(open.lines[index - closed_lines_]));
    }
  }
  return lines;
}

MarkdownStream::ClosingLine MarkdownStream::closing_line(const BlockRendering& open) {
  if (!open.last_resume_point || open.last_resume_point->lines_before == 0) return {};
  const StyledLine& line = open.lines[open.last_resume_point->lines_before - 1];
  // The last closed line is handed out again only while a commit holds it back, which it does
  // only to a blank line; a long line is not kept, so that a paragraph of megabytes is not
  // copied for it.
  constexpr std::size_t kKeptSpans = 256;
  const bool blank = is_blank(line);
  return {blank || line.spans.size() <= kKeptSpans ? line : StyledLine{}, blank};
}

void MarkdownStream::close_blocks(const BlockRendering& open, ClosingLine closing) {
  if (definition_closed_ || !open.last_resume_point) return;
  const ResumePoint& point = *open.last_resume_point;
  const std::string_view rest = std::string_view(text_).substr(open_from_, committed_bytes_ - open_from_);
  const std::size_t offset = line_offset(rest, point.source_line);
  if (may_define_link(rest.substr(0, offset))) {
    definition_closed_ = true;
    return;
  }
  // The parser drops a byte order mark only at the very start of its text.
  if (rest.substr(offset).starts_with(kByteOrderMark)) return;
  if (point.lines_before > 0) {
    last_closed_line_ = std::move(closing.line);
    last_closed_blank_ = closing.blank;
  }
  closed_lines_ += point.lines_before;
  closed_blank_pending_ = point.blank_line_pending;
  open_from_ += offset;
}

void MarkdownStream::push_delta(std::string_view delta) {
  platform::text::append_growing(text_, delta);
  if (delta.find('\n') != std::string_view::npos) has_newline_ = true;
}

bool MarkdownStream::commit_due() const {
  if (has_newline_) return true;
  if (long_line_) return text_.size() - std::max(long_line_->handed_out, long_line_->tried_at) >= kLongLinePartBytes;
  return committed_bytes_ != long_line_refused_at_ && text_.size() - committed_bytes_ >= kLongParagraphBytes + kLongLinePartBytes;
}

void MarkdownStream::start_long_line(std::vector<StyledLine>& out) {
  const std::size_t begin = committed_bytes_;
  if (begin == long_line_refused_at_ || text_.size() - begin < kLongParagraphBytes + kLongLinePartBytes) return;
  const std::string_view text(text_);
  const std::optional<LongParagraph> found = find_long_paragraph(text.substr(open_from_));
  if (find_line_end(text, begin) != std::string_view::npos || !found || found->begin != begin - open_from_) {
    long_line_refused_at_ = begin;
    return;
  }
  const std::size_t cut = last_clean_cut(text.substr(begin), 0);
  // The part handed out must itself be long, for the rendering to take it as such a paragraph;
  // a line whose start holds markup left open to its cuts' reach goes whole, as it always did.
  if (cut < kLongParagraphBytes) {
    long_line_refused_at_ = begin;
    return;
  }
  // The blocks before the line and its first part, rendered as the stream renders its open part.
  BlockRendering open = render_open(begin + cut);
  const std::size_t count = rendered_count(open);
  std::vector<StyledLine> lines = take_rendered_lines(open, emitted_lines_, count);
  // The part's last spaces, dropped at what the rendering took for the paragraph's end.
  std::size_t spaces = 0;
  while (text[begin + cut - spaces - 1] == ' ') ++spaces;
  lines.back().push(std::string(spaces, ' '));
  lines.back().open = true;
  for (StyledLine& line : lines) out.push_back(std::move(line));
  long_line_ = LongLine{
      .begin = begin, .handed_out = begin + cut, .scanned = text.size(), .line_index = count - 1, .tried_at = 0};
  emitted_lines_ = count - 1;
  committed_bytes_ = begin + cut;
}

bool MarkdownStream::go_on_long_line(std::vector<StyledLine>& out) {
  LongLine& line = *long_line_;
  const std::string_view text(text_);
  const std::size_t end = find_line_end(text, line.scanned);
  if (end == std::string_view::npos) {
    line.scanned = text.size();
    const std::size_t cut = line.begin + last_clean_cut(text.substr(line.begin), line.handed_out - line.begin);
    if (cut == line.handed_out) {
      // Markup left open: looked for again once as much more has come, not at every delta.
      line.tried_at = text.size();
      return false;
    }
    StyledLine part = render_paragraph_run(text.substr(line.handed_out, cut - line.handed_out), false);
    part.open = part.continuation = true;
    out.push_back(std::move(part));
    line.handed_out = committed_bytes_ = cut;
    return false;
  }
  StyledLine last = render_paragraph_run(text.substr(line.handed_out, end - line.handed_out), true);
  last.continuation = true;
  out.push_back(std::move(last));
  closed_lines_ = emitted_lines_ = line.line_index + 1;
  last_closed_line_ = {};
  last_closed_blank_ = false;
  closed_blank_pending_ = true;
  open_from_ = committed_bytes_ = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  long_line_.reset();
  return true;
}

std::vector<StyledLine> MarkdownStream::commit_complete_lines() {
  const bool newline = std::exchange(has_newline_, false);
  std::vector<StyledLine> result;
  if (!long_line_) start_long_line(result);
  if (long_line_ && !go_on_long_line(result)) return result;
  if (!newline) return result;
  const std::size_t last = text_.rfind('\n');
  if (last == std::string::npos) return result;

  // Walk the complete lines backwards past those that may be rows of a table still growing.
  std::size_t cut = last + 1;
  while (cut > 0) {
    const std::size_t previous = cut >= 2 ? text_.rfind('\n', cut - 2) : std::string::npos;
    const std::size_t begin = previous == std::string::npos ? 0 : previous + 1;
    if (!looks_like_table_row(std::string_view(text_).substr(begin, cut - begin))) break;
    cut = begin;
  }
  if (cut == 0) return result;

  BlockRendering open = render_open(cut);
  const std::size_t count = rendered_count(open);
  std::size_t limit = count;
  if (limit > 0 && is_blank_at(open, count - 1)) --limit;

  ClosingLine closing = closing_line(open);
  for (StyledLine& line : take_rendered_lines(open, emitted_lines_, limit)) result.push_back(std::move(line));
  emitted_lines_ = limit;
  committed_bytes_ = cut;
  close_blocks(open, std::move(closing));
  return result;
}

std::vector<StyledLine> MarkdownStream::unfinished_lines() const {
  if (text_.empty()) return {};
  if (long_line_) {
    // The line's rest, then what came after its end as blocks after a paragraph.
    const std::string_view text(text_);
    const std::size_t end = find_line_end(text, long_line_->scanned);
    std::vector<StyledLine> lines(1, render_paragraph_run(text.substr(long_line_->handed_out, end - long_line_->handed_out), true));
    lines.front().continuation = true;
    if (end == std::string_view::npos) return lines;
    const std::size_t next = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    for (StyledLine& line : render_markdown_blocks(text.substr(next), cache_.as_highlighter(), true).lines) {
      lines.push_back(std::move(line));
    }
    return lines;
  }
  BlockRendering open = render_open(text_.size());
  if (rendered_count(open) > emitted_lines_) return take_rendered_lines(open, emitted_lines_, rendered_count(open));
  if (committed_bytes_ < text_.size()) {
    const std::string_view rest = std::string_view(text_).substr(committed_bytes_);
    if (!platform::text::trim(rest).empty()) return render(rest);
  }
  return {};
}

std::vector<StyledLine> MarkdownStream::unfinished_tail(std::size_t window) const {
  if (text_.size() - open_from_ <= window) return unfinished_lines();
  const std::string_view text(text_);
  std::size_t from = std::max(committed_bytes_, text.size() - window);
  if (from > committed_bytes_) {
    const std::size_t line = text.find('\n', from);
    const std::size_t word = text.find(' ', from);
    if (line != std::string_view::npos) {
      from = line + 1;
    } else if (word != std::string_view::npos) {
      from = word + 1;
    }
  }
  const std::string_view rest = text.substr(from);
  if (platform::text::trim(rest).empty()) return {};
  return render(rest);
}

std::vector<StyledLine> MarkdownStream::finalize() {
  has_newline_ = false;
  std::vector<StyledLine> result = unfinished_lines();
  text_.clear();
  long_line_.reset();
  long_line_refused_at_ = std::string::npos;
  emitted_lines_ = 0;
  committed_bytes_ = 0;
  open_from_ = 0;
  closed_lines_ = 0;
  last_closed_line_ = {};
  last_closed_blank_ = false;
  closed_blank_pending_ = false;
  definition_closed_ = false;
  cache_.clear();
  return result;
}

void enqueue_lines(std::deque<QueuedLine>& queue, std::vector<StyledLine> lines, platform::runtime::MonoTime now) {
  for (StyledLine& line : lines) queue.push_back(QueuedLine{std::move(line), now});
}

std::vector<StyledLine> drain_all(std::deque<QueuedLine>& queue) {
  std::vector<StyledLine> lines;
  lines.reserve(queue.size());
  for (QueuedLine& queued : queue) lines.push_back(std::move(queued.line));
  queue.clear();
  return lines;
}

}  // namespace zarn::tui::render
