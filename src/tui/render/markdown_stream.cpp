#include "tui/render/markdown_stream.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include "platform/text/huge_page_growth.hpp"
#include "platform/text/whitespace.hpp"
#include "tui/render/highlight.hpp"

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

// How much a line of kPlainLineBytes grows before a commit hands out its next part.
constexpr std::size_t kLongLinePartBytes = std::size_t{128} << 10;
// The handed-out text let go of at once, at least: an answer shorter than this is kept whole.
constexpr std::size_t kDroppedBytes = std::size_t{1} << 20;
// Room for the text past this, and over kHeldRoomFactor times what is still held, is given back
// when text is let go of: the rest moves into a string of its own.
constexpr std::size_t kHeldRoomBytes = std::size_t{8} << 20;
constexpr std::size_t kHeldRoomFactor = 8;

bool is_printable_ascii(char c) { return c >= ' ' && c <= '~'; }

// Where the part of a long line from `from` may end, at `end` (a byte that has come, so that
// what follows a cut is known) or before: between two printable ASCII characters, which no
// character or cluster of several bytes spans, or else at a character's start; `from` when
// neither is near.
std::size_t part_end(std::string_view text, std::size_t from, std::size_t end) {
  constexpr std::size_t kLookBack = 256;
  const std::size_t floor = std::max(from + 1, end > kLookBack ? end - kLookBack : 0);
  for (std::size_t at = end; at >= floor; --at) {
    if (is_printable_ascii(text[at - 1]) && is_printable_ascii(text[at])) return at;
  }
  for (std::size_t at = end; at >= floor; --at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) return at;
  }
  return from;
}

// Pieces rendered side by side at most in one go: a wrong guess drops those after it.
constexpr std::size_t kPiecesAtOnce = 128;
// What a block that starts after another has before it: an empty line.
constexpr bool kPendingAfterBlock = true;

bool is_blank_text(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

// Follows the fences a scan of lines meets: up to three spaces, then three or more '`' or '~';
// one of the opening's character, at least as long and followed by spaces only, closes it.
// `length` is 0 outside a fence.
void follow_fence(std::string_view line, char& fence, std::size_t& length) {
  const std::size_t at = std::min(line.find_first_not_of(' '), line.size());
  if (at > 3 || at == line.size() || (line[at] != '`' && line[at] != '~')) return;
  const std::size_t run_end = std::min(line.find_first_not_of(line[at], at), line.size());
  const std::size_t run = run_end - at;
  if (run < 3) return;
  if (length == 0) {
    fence = line[at];
    length = run;
  } else if (line[at] == fence && run >= length && is_blank_text(line.substr(run_end))) {
    length = 0;
  }
}

// Up to `most` complete lines of `text` past `from` that likely start a top-level block, each
// `spacing` to twice that many bytes after the one before (or `from`), so that no piece is long:
// a letter or '#' at a line's start after an empty line, outside the fences follow_fence finds.
// `from` starts a block.
std::vector<std::size_t> likely_block_starts(std::string_view text, std::size_t from, std::size_t spacing,
                                             std::size_t most) {
  std::vector<std::size_t> starts;
  std::size_t allowed = from + spacing;
  bool after_blank = false;
  char fence = 0;
  std::size_t fence_length = 0;
  for (std::size_t at = from; starts.size() < most;) {
    const std::size_t newline = text.find('\n', at);
    if (newline == std::string_view::npos) break;
    if (at > allowed + spacing) break;
    const std::string_view line = text.substr(at, newline - at);
    const bool letter = !line.empty() && (std::isalpha(static_cast<unsigned char>(line[0])) != 0 || line[0] == '#');
    if (fence_length == 0 && after_blank && at >= allowed && letter) {
      starts.push_back(at);
      allowed = at + spacing;
    }
    follow_fence(line, fence, fence_length);
    after_blank = is_blank_text(line);
    at = newline + 1;
  }
  return starts;
}

}  // namespace

CodeBlockCache::CodeBlockCache(CodeHighlighter highlight, std::size_t capacity_bytes)
    : highlight_(std::move(highlight)), capacity_(capacity_bytes) {}

std::vector<HighlightedCode> CodeBlockCache::highlight(std::span<const CodeBlockText> blocks) {
  std::vector<HighlightedCode> out(blocks.size());
  if (!highlight_) return out;
  std::vector<std::string> keys;
  std::vector<std::size_t> missing;
  std::vector<CodeBlockText> asked;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    std::string key = cache_key(blocks[i].language, blocks[i].code);
    if (const auto found = index_.find(key); found != index_.end()) {
      order_.splice(order_.begin(), order_, found->second);
      out[i] = found->second->lines;
      continue;
    }
    keys.push_back(std::move(key));
    missing.push_back(i);
    asked.push_back(blocks[i]);
  }
  if (asked.empty()) return out;
  std::vector<HighlightedCode> highlighted = highlight_(asked);
  for (std::size_t j = 0; j < missing.size() && j < highlighted.size(); ++j) {
    insert(std::move(keys[j]), highlighted[j]);
    out[missing[j]] = std::move(highlighted[j]);
  }
  return out;
}

void CodeBlockCache::insert(std::string key, const HighlightedCode& lines) {
  // Refusals (no tag, too large, unknown language) are quick to repeat and not worth the room.
  if (!lines) return;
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
  if (bytes > capacity_) return;
  evict_to(capacity_ - bytes);
  const std::size_t language_size = key.find('\0');
  order_.push_front(Entry{std::move(key), language_size, lines, bytes});
  bytes_ += bytes;
  index_.emplace(order_.front().key, order_.begin());
  last_inserted_ = order_.begin();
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
  return [this](std::span<const CodeBlockText> blocks) { return highlight(blocks); };
}

void CodeBlockCache::clear() {
  index_.clear();
  order_.clear();
  last_inserted_.reset();
  bytes_ = 0;
}

MarkdownStream::MarkdownStream(LineFinish finish) : MarkdownStream(shared_highlighter(), finish) {}

MarkdownStream::MarkdownStream(const Highlighter& highlighter, LineFinish finish)
    : finish_(finish),
      cache_([&highlighter](std::span<const CodeBlockText> blocks) { return highlighter.highlight_code_blocks(blocks); }),
      side_by_side_{[&highlighter](std::size_t count, const std::function<void(std::size_t)>& job) {
                      highlighter.run_side_by_side(count, job);
                    },
                    [&highlighter](std::span<const CodeBlockText> blocks) {
                      return highlighter.highlight_blocks_here(blocks);
                    }} {}

MarkdownStream::MarkdownStream(CodeHighlighter highlight, LineFinish finish)
    : finish_(finish),
      cache_(highlight),
      side_by_side_{[](std::size_t count, const std::function<void(std::size_t)>& job) {
                      for (std::size_t i = 0; i < count; ++i) job(i);
                    },
                    std::move(highlight)} {}

BlockRendering MarkdownStream::finished(BlockRendering rendering) const {
  rendering.lines = finished(std::move(rendering.lines));
  return rendering;
}

std::vector<StyledLine> MarkdownStream::finished(std::vector<StyledLine> lines) const {
  if (finish_ != nullptr) {
    for (StyledLine& line : lines) line = finish_(std::move(line));
  }
  return lines;
}

StyledLine MarkdownStream::plain_part(std::string_view text, bool open, bool continuation) const {
  StyledLine line;
  if (!text.empty()) line.push(std::string(text));
  line.open = open;
  line.continuation = continuation;
  return finished(std::move(line));
}

std::vector<StyledLine> MarkdownStream::render(std::string_view text) {
  return finished(markdown_to_lines(text, cache_.as_highlighter()));
}

BlockRendering MarkdownStream::render_open(std::size_t end) {
  const std::string_view open = std::string_view(text_).substr(open_from_, end - open_from_);
  return finished(render_markdown_blocks(open, cache_.as_highlighter(), closed_blank_pending_));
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
  platform::text::append_in_big_steps(text_, delta);
  const std::size_t line_feed = delta.rfind('\n');
  if (line_feed == std::string_view::npos) return;
  has_newline_ = true;
  line_start_ = text_.size() - delta.size() + line_feed + 1;
  line_dropped_ = 0;
}

bool MarkdownStream::commit_due() const {
  if (has_newline_) return true;
  if (long_line_) return text_.size() - committed_bytes_ >= kLongLinePartBytes;
  return last_line_bytes() >= kPlainLineBytes;
}

void MarkdownStream::hand_out_long_lines(std::vector<StyledLine>& out) {
  while (!long_line_) {
    const std::optional<PlainLine> found = find_plain_line(std::string_view(text_).substr(open_from_));
    if (!found) return;
    hand_out_long_line(out, open_from_ + found->begin, open_from_ + found->end);
  }
}

void MarkdownStream::hand_out_long_line(std::vector<StyledLine>& out, std::size_t begin, std::size_t end) {
  BlockRendering open = render_open(begin);
  std::size_t count = rendered_count(open);
  for (StyledLine& line : take_rendered_lines(open, emitted_lines_, count)) out.push_back(std::move(line));
  // The empty line a paragraph starts with after a block.
  if (open.blank_line_pending) {
    if (emitted_lines_ <= count) out.push_back(finished(StyledLine{}));
    ++count;
  }
  // The blocks before the line are closed by it: nothing of them shows again.
  open_from_ = begin;
  closed_lines_ = emitted_lines_ = count;
  last_closed_line_ = {};
  last_closed_blank_ = false;
  definition_closed_ = false;
  const std::string_view text(text_);
  if (end < text.size()) {
    out.push_back(plain_part(text.substr(begin, end - begin), false, false));
    close_long_line(end);
    return;
  }
  const std::size_t cut = part_end(text, begin, text.size() - 1);
  out.push_back(plain_part(text.substr(begin, cut - begin), true, false));
  long_line_ = true;
  committed_bytes_ = cut;
}

bool MarkdownStream::go_on_long_line(std::vector<StyledLine>& out, bool newline) {
  const std::string_view text(text_);
  const std::size_t end = newline ? text.find('\n', committed_bytes_) : std::string_view::npos;
  const std::size_t cut = end != std::string_view::npos ? end : part_end(text, committed_bytes_, text.size() - 1);
  if (cut == committed_bytes_ && end == std::string_view::npos) return false;
  out.push_back(plain_part(text.substr(committed_bytes_, cut - committed_bytes_), end == std::string_view::npos, true));
  if (end == std::string_view::npos) {
    committed_bytes_ = cut;
    return false;
  }
  long_line_ = false;
  close_long_line(end);
  return true;
}

void MarkdownStream::close_long_line(std::size_t end) {
  closed_lines_ = emitted_lines_ = closed_lines_ + 1;
  closed_blank_pending_ = true;
  open_from_ = committed_bytes_ = end + 1;
  open_dropped_ = 0;
}

void MarkdownStream::drop_handed_out_text() {
  // A long line's parts are cut from what was handed out on; the open part is rendered again
  // from its start.
  const std::size_t from = long_line_ ? committed_bytes_ : open_from_;
  if (from < kDroppedBytes || from < text_.size() - from) return;
  if (text_.capacity() > kHeldRoomBytes && text_.size() - from < text_.capacity() / kHeldRoomFactor) {
    std::string rest(std::string_view(text_).substr(from));
    text_.swap(rest);
  } else {
    text_.erase(0, from);
  }
  dropped_ += from;
  // The open part and the last line may start before what stays (a long line's start does):
  // what they had there is counted on.
  const auto move = [from](std::size_t& at, std::size_t& before) {
    if (at < from) before += from - at;
    at = at > from ? at - from : 0;
  };
  move(open_from_, open_dropped_);
  move(line_start_, line_dropped_);
  committed_bytes_ -= from;  // never before the open part, nor before a long line's cut
}

std::vector<StyledLine> MarkdownStream::commit_complete_lines() {
  std::vector<StyledLine> result = complete_lines();
  drop_handed_out_text();
  return result;
}

std::vector<StyledLine> MarkdownStream::complete_lines() {
  const bool newline = std::exchange(has_newline_, false);
  std::vector<StyledLine> result;
  if (long_line_ && !go_on_long_line(result, newline)) return result;
  hand_out_long_lines(result);
  if (long_line_ || !newline) return result;
  const std::size_t last = text_.rfind('\n');
  if (last == std::string::npos) return result;

  close_in_steps(result, last + 1);
  commit_lines_to(result, last + 1);
  return result;
}

void MarkdownStream::close_in_steps(std::vector<StyledLine>& result, std::size_t end) {
  if (definition_closed_ || end - open_from_ <= kRenderStepBytes) return;
  // A link definition anywhere in the rest may change what a closed block's links show.
  if (may_define_link(std::string_view(text_).substr(open_from_, end - open_from_))) return;
  while (end - open_from_ > kRenderStepBytes) {
    if (!close_pieces(result, end)) return;
  }
}

bool MarkdownStream::close_pieces(std::vector<StyledLine>& result, std::size_t end) {
  const std::string_view text = std::string_view(text_).substr(0, end);
  const std::vector<std::size_t> cuts = likely_block_starts(text, open_from_, kRenderStepBytes, kPiecesAtOnce);
  if (cuts.empty()) {
    const std::size_t step_end = text_.rfind('\n', open_from_ + kRenderStepBytes);
    return step_end != std::string::npos && step_end >= open_from_ && close_step(result, step_end + 1);
  }
  // A piece goes on through the line at the next cut, so that its rendering shows whether a
  // block starts there.
  std::vector<std::size_t> starts{open_from_};
  starts.insert(starts.end(), cuts.begin(), cuts.end() - 1);
  std::vector<std::size_t> stops;
  for (const std::size_t cut : cuts) stops.push_back(text.find('\n', cut) + 1);
  std::vector<std::optional<BlockRendering>> rendered(cuts.size());
  const bool first_pending = closed_blank_pending_;
  side_by_side_.run(cuts.size(), [&](std::size_t i) {
    try {
      rendered[i] = finished(render_markdown_blocks(text.substr(starts[i], stops[i] - starts[i]),
                                                    side_by_side_.highlight, i == 0 ? first_pending : kPendingAfterBlock));
    } catch (...) {
      rendered[i].reset();  // out of memory: this piece and those after it are left to the next round
    }
  });
  bool closed = false;
  for (std::size_t i = 0; i < cuts.size() && rendered[i]; ++i) {
    if (i > 0 && (open_from_ != starts[i] || closed_blank_pending_ != kPendingAfterBlock)) break;
    if (!close_rendered(result, std::move(*rendered[i]), stops[i])) break;
    closed = true;
  }
  return closed;
}

bool MarkdownStream::close_step(std::vector<StyledLine>& result, std::size_t end) {
  return close_rendered(result, render_open(end), end);
}

bool MarkdownStream::close_rendered(std::vector<StyledLine>& result, BlockRendering open, std::size_t end) {
  if (!open.last_resume_point) return false;
  const std::size_t closed = closed_lines_ + open.last_resume_point->lines_before;
  ClosingLine closing = closing_line(open);
  if (closed > emitted_lines_) {
    for (StyledLine& line : take_rendered_lines(open, emitted_lines_, closed)) result.push_back(std::move(line));
    emitted_lines_ = closed;
  }
  // The blocks are found in the text up to `end`; what was handed out ends where the open part
  // starts now.
  const std::size_t open_before = open_from_;
  const std::size_t committed = std::exchange(committed_bytes_, end);
  close_blocks(open, std::move(closing));
  committed_bytes_ = std::max(committed, open_from_);
  return open_from_ != open_before;
}

void MarkdownStream::commit_lines_to(std::vector<StyledLine>& result, std::size_t end) {
  // Walk the complete lines backwards past those that may be rows of a table still growing.
  // The blocks before `open_from_` are closed: no line of theirs is held back.
  std::size_t cut = end;
  while (cut > open_from_) {
    const std::size_t previous = cut >= 2 ? text_.rfind('\n', cut - 2) : std::string::npos;
    const std::size_t begin = previous == std::string::npos ? 0 : previous + 1;
    if (!looks_like_table_row(std::string_view(text_).substr(begin, cut - begin))) break;
    cut = begin;
  }
  if (cut == 0 && dropped_ == 0) return;

  BlockRendering open = render_open(cut);
  const std::size_t count = rendered_count(open);
  std::size_t limit = count;
  if (limit > 0 && is_blank_at(open, count - 1)) --limit;

  ClosingLine closing = closing_line(open);
  for (StyledLine& line : take_rendered_lines(open, emitted_lines_, limit)) result.push_back(std::move(line));
  emitted_lines_ = limit;
  committed_bytes_ = cut;
  close_blocks(open, std::move(closing));
}

std::vector<StyledLine> MarkdownStream::unfinished_lines() {
  if (text_.empty() && dropped_ == 0) return {};
  if (long_line_) {
    // The line's rest, then what came after its end as blocks after a paragraph.
    const std::string_view text(text_);
    const std::size_t end = std::min(text.find('\n', committed_bytes_), text.size());
    std::vector<StyledLine> lines(1, plain_part(text.substr(committed_bytes_, end - committed_bytes_), false, true));
    if (end == text.size()) return lines;
    for (StyledLine& line : finished(render_markdown_blocks(text.substr(end + 1), cache_.as_highlighter(), true)).lines) {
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

std::vector<StyledLine> MarkdownStream::unfinished_tail(std::size_t window) {
  if (open_bytes() <= window) return unfinished_lines();
  const std::string_view text(text_);
  std::size_t from = std::max(committed_bytes_, text.size() > window ? text.size() - window : 0);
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
  // The end of a line of kPlainLineBytes shows as the line will, as written.
  if (from >= line_start_ && last_line_bytes() >= kPlainLineBytes) return {plain_part(rest, false, false)};
  return render(rest);
}

std::vector<StyledLine> MarkdownStream::finalize() {
  has_newline_ = false;
  std::vector<StyledLine> result;
  if (!long_line_) close_in_steps(result, text_.size());
  for (StyledLine& line : unfinished_lines()) result.push_back(std::move(line));
  text_.clear();
  dropped_ = 0;
  open_dropped_ = 0;
  line_dropped_ = 0;
  line_start_ = 0;
  long_line_ = false;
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
