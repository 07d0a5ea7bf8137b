#include "tui/render/markdown_stream.hpp"

#include <utility>

#include "platform/text/whitespace.hpp"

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

std::vector<StyledLine> MarkdownStream::render(std::string_view text) {
  return markdown_to_lines(text, cache_.as_highlighter());
}

void MarkdownStream::push_delta(std::string_view delta) {
  text_ += delta;
  if (delta.find('\n') != std::string_view::npos) has_newline_ = true;
}

std::vector<StyledLine> MarkdownStream::commit_complete_lines() {
  has_newline_ = false;
  const std::size_t last = text_.rfind('\n');
  if (last == std::string::npos) return {};

  // Walk the complete lines backwards past those that may be rows of a table still growing.
  std::size_t cut = last + 1;
  while (cut > 0) {
    const std::size_t previous = cut >= 2 ? text_.rfind('\n', cut - 2) : std::string::npos;
    const std::size_t begin = previous == std::string::npos ? 0 : previous + 1;
    if (!looks_like_table_row(std::string_view(text_).substr(begin, cut - begin))) break;
    cut = begin;
  }
  if (cut == 0) return {};

  std::vector<StyledLine> rendered = render(std::string_view(text_).substr(0, cut));
  std::size_t limit = rendered.size();
  if (limit > 0 && is_blank(rendered.back())) --limit;

  std::vector<StyledLine> result;
  if (emitted_lines_ < limit) {
    result.assign(std::make_move_iterator(rendered.begin() + static_cast<std::ptrdiff_t>(emitted_lines_)),
                  std::make_move_iterator(rendered.begin() + static_cast<std::ptrdiff_t>(limit)));
  }
  emitted_lines_ = limit;
  committed_bytes_ = cut;
  return result;
}

std::vector<StyledLine> MarkdownStream::finalize() {
  has_newline_ = false;
  std::vector<StyledLine> result;
  if (!text_.empty()) {
    std::vector<StyledLine> rendered = render(text_);
    if (rendered.size() > emitted_lines_) {
      result.assign(std::make_move_iterator(rendered.begin() + static_cast<std::ptrdiff_t>(emitted_lines_)),
                    std::make_move_iterator(rendered.end()));
    } else if (committed_bytes_ < text_.size()) {
      const std::string_view rest = std::string_view(text_).substr(committed_bytes_);
      if (!platform::text::trim(rest).empty()) result = render(rest);
    }
  }
  text_.clear();
  emitted_lines_ = 0;
  committed_bytes_ = 0;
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
