#include "tui/render/markdown_stream.hpp"

namespace zarn::tui::render {
namespace {

void split_lines(std::string_view text, std::vector<StyledLine>& out) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.emplace_back().push(std::string(line));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

void MarkdownStream::push_delta(std::string_view delta) {
  text_ += delta;
  if (delta.find('\n') != std::string_view::npos) has_newline_ = true;
}

std::vector<StyledLine> MarkdownStream::commit_complete_lines() {
  has_newline_ = false;
  std::vector<StyledLine> lines;
  const std::size_t last = text_.rfind('\n');
  if (last == std::string::npos || last + 1 <= committed_bytes_) return lines;
  split_lines(std::string_view(text_).substr(committed_bytes_, last + 1 - committed_bytes_), lines);
  committed_bytes_ = last + 1;
  return lines;
}

std::vector<StyledLine> MarkdownStream::finalize() {
  std::vector<StyledLine> lines;
  split_lines(std::string_view(text_).substr(committed_bytes_), lines);
  *this = MarkdownStream{};
  return lines;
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
