#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::platform::process {

// One piece of a stream: a whole line without its line feed (and without a carriage return
// right before it), or a cut of a line longer than the maximum, or the unterminated tail at
// the end of the stream. Only whole lines have ends_line set.
struct LinePiece {
  std::string bytes;
  bool ends_line = false;
  bool cut = false;  // a cut of a longer line: more of the same line follows
};

// Splits a byte stream into lines as chunks arrive. A line longer than max_line_bytes is cut
// into pieces of at most that size, each cut placed before a UTF-8 sequence it would split;
// the pieces are delivered as lines of their own, so memory stays bounded by the maximum
// plus one chunk.
//   LineSplitter s(64 * 1024);
//   for (auto& p : s.feed(chunk)) use(p);   ...   for (auto& p : s.finish()) use(p);
class LineSplitter {
 public:
  explicit LineSplitter(std::size_t max_line_bytes);

  std::vector<LinePiece> feed(std::string_view bytes);
  std::vector<LinePiece> finish();

 private:
  std::size_t cut_length(std::string_view rest) const;

  std::size_t max_line_bytes_;
  std::string pending_;
};

// Keeps at most `limit` bytes of a stream's text, cut before a UTF-8 sequence that would not
// fit, and remembers whether anything was dropped.
class OutputCollector {
 public:
  explicit OutputCollector(std::size_t limit) : limit_(limit) {}

  void append(std::string_view text, bool line_feed_after);
  const std::string& text() const { return text_; }
  bool truncated() const { return truncated_; }

 private:
  std::size_t limit_;
  std::string text_;
  bool truncated_ = false;
};

}  // namespace zarn::platform::process
