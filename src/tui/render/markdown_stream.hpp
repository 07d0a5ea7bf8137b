#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/clock.hpp"
#include "tui/render/styled_line.hpp"

// One streamed answer, handed out line by line as lines complete, since a line written into
// the scrollback can never change afterwards. Lines come out as plain text for now; Markdown
// rendering replaces what `commit_complete_lines` and `finalize` produce, not how they are used.
//
//   stream.push_delta(delta);
//   if (stream.has_newline()) enqueue_lines(queue, stream.commit_complete_lines(), now);
//   ... at the end: enqueue_lines(queue, stream.finalize(), now); write(drain_all(queue));
namespace zarn::tui::render {

class MarkdownStream {
 public:
  void push_delta(std::string_view delta);
  // A delta with a line feed came since the last commit.
  bool has_newline() const { return has_newline_; }
  const std::string& text() const { return text_; }

  // The lines completed since the last commit, possibly none.
  std::vector<StyledLine> commit_complete_lines();
  // Every line not handed out yet, the unfinished last one included; the stream starts afresh.
  std::vector<StyledLine> finalize();

 private:
  std::string text_;
  std::size_t committed_bytes_ = 0;
  bool has_newline_ = false;
};

struct QueuedLine {
  StyledLine line;
  platform::runtime::MonoTime queued_at;
};

void enqueue_lines(std::deque<QueuedLine>& queue, std::vector<StyledLine> lines, platform::runtime::MonoTime now);
std::vector<StyledLine> drain_all(std::deque<QueuedLine>& queue);

}  // namespace zarn::tui::render
