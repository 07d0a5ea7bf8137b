#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/runtime/clock.hpp"
#include "tui/render/markdown.hpp"
#include "tui/render/styled_line.hpp"

// One streamed answer, handed out line by line as lines complete, since a line written into
// the scrollback can never change afterwards. Each commit renders the text up to its last
// complete line and hands out the rendered lines not handed out before. Top-level blocks that a
// later block has followed can no longer change: they are rendered once, and a commit renders
// only from the first block still open, so a long answer costs time in proportion to its length.
//
//   stream.push_delta(delta);
//   if (stream.commit_due()) enqueue_lines(queue, stream.commit_complete_lines(), now);
//   ... at the end: enqueue_lines(queue, stream.finalize(), now); write(drain_all(queue));
namespace zarn::tui::render {

// Highlighted code blocks by (language tag, code), so that re-rendering a growing answer does
// not highlight its finished blocks again. Bounded in bytes, least recently used out first; a
// block that grew replaces the entry of its shorter self; refusals are not kept.
class CodeBlockCache {
 public:
  static constexpr std::size_t kDefaultCapacityBytes = 8u << 20;

  explicit CodeBlockCache(CodeHighlighter highlight, std::size_t capacity_bytes = kDefaultCapacityBytes);
  // The index points into the entries: moving keeps them in place, copying would not.
  CodeBlockCache(const CodeBlockCache&) = delete;
  CodeBlockCache& operator=(const CodeBlockCache&) = delete;
  CodeBlockCache(CodeBlockCache&&) = default;
  CodeBlockCache& operator=(CodeBlockCache&&) = default;

  // What `highlight` gives for each block, from the cache for those asked before; the others
  // are asked for together.
  std::vector<HighlightedCode> highlight(std::span<const CodeBlockText> blocks);
  // This cache as a highlighter for markdown_to_lines; valid while the cache stays where it is.
  CodeHighlighter as_highlighter();

  void clear();

 private:
  friend struct MarkdownStreamProbe;
  struct Entry {
    std::string key;
    std::size_t language_size;  // the key is the language tag, a NUL or not, then the code
    std::optional<std::vector<StyledLine>> lines;
    std::size_t bytes;
  };
  void evict_to(std::size_t capacity);
  void insert(std::string key, const HighlightedCode& lines);

  CodeHighlighter highlight_;
  std::size_t capacity_;
  std::size_t bytes_ = 0;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
  std::optional<std::list<Entry>::iterator> last_inserted_;
};

class Highlighter;

// What is done to every line a stream hands out, once, where it is rendered (the transcript's
// indentation): the lines of pieces rendered side by side get it on the thread that made them.
using LineFinish = StyledLine (*)(StyledLine);

class MarkdownStream {
 public:
  // How much text past the open part's start one rendering step takes at most (see
  // close_in_steps).
  static constexpr std::size_t kRenderStepBytes = std::size_t{64} << 10;

  // Through the process-wide highlighter. Without `finish` the lines go out as rendered.
  explicit MarkdownStream(LineFinish finish = nullptr);
  // Through `highlighter`, which outlives the stream; much text at once is rendered in pieces
  // side by side on its threads.
  explicit MarkdownStream(const Highlighter& highlighter, LineFinish finish = nullptr);
  // Fenced blocks go through `highlight` (memoised); much text at once is rendered a piece at a
  // time, as `highlight` may not be called from several threads at once.
  explicit MarkdownStream(CodeHighlighter highlight, LineFinish finish = nullptr);

  void push_delta(std::string_view delta);
  // A commit would hand out lines: a line feed came, or the unfinished line has reached
  // kPlainLineBytes or, being handed out, grew by a part.
  bool commit_due() const;
  // The end of the text that the stream still holds: what no later text can change is let go
  // once it is handed out and there is much of it, so that a long answer is not held here too.
  const std::string& text() const { return text_; }

  // The lines completed since the last commit, possibly none. Table rows at the end and a final
  // blank line are held back until they can no longer change.
  //
  // A line of kPlainLineBytes or more, shown as written (see markdown.hpp), is handed out in
  // parts while it streams, so that a line of megabytes reaches the scrollback as it comes rather
  // than all at its end: each part but the last is marked open, each but the first a
  // continuation. The lines before it go out whole once it has reached that size.
  std::vector<StyledLine> commit_complete_lines();
  // Every line not handed out yet, the unfinished last one included; the stream starts afresh.
  std::vector<StyledLine> finalize();
  // What finalize would hand out now, the stream left as it is: the answer's unfinished end.
  std::vector<StyledLine> unfinished_lines();
  // That end for a glimpse of it: unfinished_lines while the open blocks are at most `window`
  // bytes; past that, only about their last `window` bytes rendered on their own, from a line or
  // word start, so that showing a paragraph of megabytes costs what a short one does. The rows
  // may then break otherwise than the scrollback's will.
  std::vector<StyledLine> unfinished_tail(std::size_t window);

 private:
  friend struct MarkdownStreamProbe;
  // commit_complete_lines before the handed-out text is let go of.
  std::vector<StyledLine> complete_lines();
  std::vector<StyledLine> render(std::string_view text);
  // The rendering of the first `end` bytes is the closed blocks' lines followed by these.
  BlockRendering render_open(std::size_t end);
  std::size_t rendered_count(const BlockRendering& open) const { return closed_lines_ + open.lines.size(); }
  bool is_blank_at(const BlockRendering& open, std::size_t index) const;
  std::vector<StyledLine> take_rendered_lines(BlockRendering& open, std::size_t from, std::size_t to) const;
  // The lines up to the line end before `end`, held-back table rows and final blank line aside.
  void commit_lines_to(std::vector<StyledLine>& result, std::size_t end);
  // Much text at once (an answer arriving faster than it is shown, the end of a stream) is
  // rendered a step at a time up to `end`: a parse of megabytes keeps a node of every span alive
  // at once and runs at a third of the speed. A step hands out only the blocks it shows closed,
  // which no later text changes, so that what comes out is what one rendering gives; it stops
  // where a step closes none (one list longer than a step) or a link definition may follow.
  // Steps are rendered several at once where lines that start blocks can be guessed
  // (close_pieces).
  void close_in_steps(std::vector<StyledLine>& result, std::size_t end);
  // One such step up to the line end before `end`; false when it closed no block.
  bool close_step(std::vector<StyledLine>& result, std::size_t end);
  // Steps of the text up to `end` rendered side by side, each from a line likely to start a
  // top-level block, then taken in order while each starts where the blocks before it ended
  // (a guess that was wrong costs only its piece's time); one step when no such line is near.
  // false when no block closed.
  bool close_pieces(std::vector<StyledLine>& result, std::size_t end);
  // close_step with the rendering of the open part up to `end` already made.
  bool close_rendered(std::vector<StyledLine>& result, BlockRendering open, std::size_t end);
  // Moves the open part past the blocks `open` shows to be closed.
  struct ClosingLine {
    StyledLine line;
    bool blank = false;
  };
  // What the stream keeps of the last line of the blocks `open` shows to be closed.
  static ClosingLine closing_line(const BlockRendering& open);
  void close_blocks(const BlockRendering& open, ClosingLine closing);

  // Hands out every line of kPlainLineBytes in the open part, with the blocks before it, until
  // one has not ended yet; that one is left handed out in part.
  void hand_out_long_lines(std::vector<StyledLine>& out);
  // The line from `begin` to `end` (its line feed, or the text's end while it goes on) closes
  // the blocks before it: their lines not handed out yet go out, then the line, whole when it
  // has ended, else its first part.
  void hand_out_long_line(std::vector<StyledLine>& out, std::size_t begin, std::size_t end);
  // The part of the long line that came since the last, its last when a line feed came; true
  // once the line has ended.
  bool go_on_long_line(std::vector<StyledLine>& out, bool newline);
  // The stream as after a paragraph whose line feed is at `end`.
  void close_long_line(std::size_t end);
  // Lets go of the text before the open part (before the part of a long line not handed out
  // yet) once it is kDroppedBytes or more and at least what would stay, so each byte is moved
  // at most about once; the room goes too when far more than the rest is held.
  void drop_handed_out_text();

  // The rendered lines with finish_ done to them.
  BlockRendering finished(BlockRendering rendering) const;
  std::vector<StyledLine> finished(std::vector<StyledLine> lines) const;
  StyledLine finished(StyledLine line) const { return finish_ != nullptr ? finish_(std::move(line)) : std::move(line); }
  // A part of a long line, as written and finished.
  StyledLine plain_part(std::string_view text, bool open, bool continuation) const;

  LineFinish finish_ = nullptr;
  // The stream's text from its byte `dropped_` on; the offsets below count from text_'s start.
  std::string text_;
  std::size_t dropped_ = 0;
  // What the open part and the unfinished last line had before text_'s start (a long line's
  // start let go of).
  std::size_t open_dropped_ = 0;
  std::size_t line_dropped_ = 0;
  std::size_t open_bytes() const { return text_.size() - open_from_ + open_dropped_; }
  std::size_t last_line_bytes() const { return text_.size() - line_start_ + line_dropped_; }
  // The unfinished last line starts here, past the last line feed.
  std::size_t line_start_ = 0;
  // A line of kPlainLineBytes from `open_from_` is being handed out in parts, up to
  // `committed_bytes_` so far.
  bool long_line_ = false;
  std::size_t emitted_lines_ = 0;
  std::size_t committed_bytes_ = 0;
  bool has_newline_ = false;
  // The blocks before `open_from_` are closed and gave `closed_lines_` lines. Only the last of
  // them is kept: every earlier one has been handed out, and a commit may have held back only a
  // final blank line.
  std::size_t open_from_ = 0;
  std::size_t closed_lines_ = 0;
  StyledLine last_closed_line_;
  bool last_closed_blank_ = false;
  bool closed_blank_pending_ = false;
  // Links resolve against reference definitions anywhere before them, so the open part never
  // moves past a block that may hold one.
  bool definition_closed_ = false;
  // Highlighted code blocks, kept between renderings; filling it changes nothing shown.
  CodeBlockCache cache_;
  // How pieces of a long text are rendered side by side: `run` calls job(i) for every i < count
  // and returns once all have returned; a job highlights code with `highlight`.
  struct SideBySide {
    std::function<void(std::size_t count, const std::function<void(std::size_t)>& job)> run;
    CodeHighlighter highlight;
  };
  SideBySide side_by_side_;
};

struct QueuedLine {
  StyledLine line;
  platform::runtime::MonoTime queued_at;
};

void enqueue_lines(std::deque<QueuedLine>& queue, std::vector<StyledLine> lines, platform::runtime::MonoTime now);
std::vector<StyledLine> drain_all(std::deque<QueuedLine>& queue);

}  // namespace zarn::tui::render
