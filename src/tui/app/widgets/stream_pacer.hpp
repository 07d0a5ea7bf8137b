#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/runtime/clock.hpp"
#include "tui/render/styled_line.hpp"

// Laying out a streamed answer's open end (committing its complete lines, drawing its unfinished
// tail) costs time in proportion to that end, and an end can grow to megabytes: a paragraph
// written on one line. Done at every delta or frame, such an answer would cost the square of its
// length. The pacer lets the work run again only once the session has spent a few times as long
// on everything else since it last ran, so the answer costs time in proportion to its length,
// and a short end, laid out in microseconds, is never held back.
//
//   if (!pacer.due(now)) return;
//   const MonoTime start = clock.now_monotonic();
//   lay_out();
//   pacer.spent(start, clock.now_monotonic());
namespace zarn::tui::app {

class StreamPacer {
 public:
  bool due(platform::runtime::MonoTime now) const { return now >= next_; }
  void spent(platform::runtime::MonoTime start, platform::runtime::MonoTime end) {
    next_ = end + kSpacing * (end > start ? end - start : platform::runtime::MonoTime::duration::zero());
  }
  void reset() { next_ = {}; }

 private:
  static constexpr int kSpacing = 3;
  platform::runtime::MonoTime next_{};
};

// The stream's tail as last laid out, shown again while the pacer holds a new layout back; the
// answer's text grew since, but nothing of it was committed.
struct StreamTailCache {
  std::size_t text_size = 0;
  std::size_t emitted_lines = 0;
  std::size_t committed_bytes = 0;
  std::uint16_t width = 0;
  std::size_t max_rows = 0;
  bool thinking = false;
  std::vector<render::StyledLine> rows;
};

}  // namespace zarn::tui::app
