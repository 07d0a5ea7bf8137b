#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/terminal/cell_buffer.hpp"
#include "platform/terminal/styled_line.hpp"
#include "platform/terminal/terminal_backend.hpp"
#include "platform/terminal/terminal_error.hpp"

namespace zarn::platform::terminal {

// Hands on what a long update holds so far, and empties it: a line of megabytes goes to the
// terminal while the rest of it is still being written out. Called once `out` holds a piece.
using HistorySpill = std::function<void(std::string& out)>;
inline constexpr std::size_t kHistoryPieceBytes = std::size_t{1} << 20;


// What a frame's render step draws into: the viewport's area and the buffer of the next frame.
// Leaving the cursor unset keeps it hidden.
struct Frame {
  Rect area;
  Buffer& buffer;
  std::optional<Position> cursor;

  void set_cursor(Position position) { cursor = position; }
};

// The program's own terminal: a viewport at the bottom of the normal screen, redrawn from two cell
// buffers so that a frame writes only the cells that changed, and transcript lines inserted into
// the terminal's scrollback above it. Every update goes out wrapped in synchronized output, so
// the terminal never shows half of one: in one write, or in its pieces when it holds megabytes.
//
// The object keeps its own account of where the viewport stands and asks the terminal where the
// cursor is only at start and after a settled change of the screen's height: a remote terminal
// answers in tens of milliseconds, too slow to ask at every insert. The screen's size is the
// system's; a terminal whose answer to the far-corner probe disagrees with it answers nothing
// that can be trusted, and is asked no more.
//
// Terminals rewrap what they show when the width changes, before the program hears of it: a row
// as wide as the old screen becomes two, the content grows and rows leave the screen's top for
// the scrollback, the viewport's own among them once it is near the top. No cursor bookkeeping can
// bring those back. So once a width change has settled, the screen and the scrollback are cleared
// and the transcript's last rows (kept here as they were inserted) are printed again at the new
// width, then the viewport, in one update. Until the size has settled nothing is written; lines
// inserted meanwhile wait and go out with the rebuild.
//
//   auto terminal = InlineTerminal::create(std::make_unique<FdBackend>(STDOUT_FILENO, STDIN_FILENO, input));
//   if (!terminal) return std::unexpected(terminal.error());
//   auto sized = terminal->set_viewport_height(4);
//   auto drawn = terminal->draw_frame([&](Frame& frame) { frame.buffer.set_line(...); });
//   auto inserted = terminal->insert_history_lines(std::move(lines));
class InlineTerminal {
 public:
  using Result = std::expected<void, TerminalError>;
  using RenderFrame = std::function<void(Frame&)>;
  using RenderRows = std::function<void(Buffer&)>;
  // Rows laid out for a screen of the given columns (the banner's box).
  using LayoutRows = std::function<std::vector<StyledLine>(std::uint16_t columns)>;
  // A rebuild prints at most this many of the transcript's last rows, and finds as many in what
  // is kept on a screen up to kWidestRebuild columns wide: an answer of megabytes is not kept
  // whole for it.
  static constexpr std::size_t kRebuildRows = 1000;
  static constexpr std::size_t kWidestRebuild = 1000;
  // How long the screen's size must stay the same before a resize counts as settled: longer than
  // the steps of a dragged window edge.
  static constexpr std::chrono::milliseconds kResizeSettling{400};

  // Fails only when the screen size cannot be read. The cursor is asked for once, with the
  // far-corner probe; an unknown or untrustworthy answer counts as the top left corner. The
  // viewport starts empty on the cursor's row.
  [[nodiscard]] static std::expected<InlineTerminal, TerminalError> create(
      std::unique_ptr<TerminalBackend> backend);

  InlineTerminal(InlineTerminal&&) noexcept = default;
  InlineTerminal& operator=(InlineTerminal&&) = delete;
  InlineTerminal(const InlineTerminal&) = delete;
  InlineTerminal& operator=(const InlineTerminal&) = delete;
  // Shows the cursor again if a frame left it hidden; errors are ignored.
  ~InlineTerminal();

  // At most half the screen (4 rows on a screen of 9 rows or fewer), never more than the screen;
  // scrolls the screen up when the viewport would run past its bottom.
  [[nodiscard]] Result set_viewport_height(std::uint16_t requested);
  // The most rows set_viewport_height gives on a screen of `screen_rows` (before the screen's own
  // height caps it).
  static std::uint16_t viewport_height_limit(std::uint16_t screen_rows);
  // Erases from the viewport's top to the end of the screen; the next frame redraws all of it.
  [[nodiscard]] Result clear_viewport();
  // Erases the viewport, then the whole screen (the scrollback keeps the rows above the viewport
  // where the terminal keeps them, never the viewport's), and puts an empty viewport on its top
  // row, so that what is inserted next starts at the top. A later rebuild starts here.
  [[nodiscard]] Result wipe_screen();
  // Writes nothing.
  void resize_buffers(Rect area);
  // The lines go into the scrollback above the viewport: the viewport is erased, the lines are
  // written where it began (the terminal scrolling the screen as they reach its bottom, and
  // wrapping lines wider than it), and the viewport is drawn again below them, the cursor with it.
  [[nodiscard]] Result insert_history_lines(std::vector<StyledLine> lines);
  // As insert_history_lines with `layout`'s rows for the screen's width; a rebuild lays them out
  // again for the new width.
  [[nodiscard]] Result insert_laid_out(LayoutRows layout);
  // `height` rows rendered into a scratch buffer as wide as the viewport, placed above the
  // viewport as insert_history_lines places lines (a rebuild does not print them again).
  [[nodiscard]] Result insert_before(std::uint16_t height, const RenderRows& render);
  // Draws nothing while a resize has not settled; the first frame after it rebuilds the screen
  // (a width change) or finds the viewport again (a height change).
  [[nodiscard]] Result draw_frame(const RenderFrame& render);
  // For tests: how long a size must hold before it counts as settled.
  void set_resize_settling(std::chrono::milliseconds settling) { resize_settling_ = settling; }
  // Puts the screen right for a resize under way without waiting for it to settle, the lines
  // inserted meanwhile with it; the viewport is left empty. For the session's end.
  [[nodiscard]] Result settle_now();
  // Returns once everything written has reached the terminal.
  [[nodiscard]] Result flush() { return backend_->flush(); }
  // When a resize under way will count as settled: the frame drawn then puts the screen right.
  std::optional<std::chrono::steady_clock::time_point> settles_at() const;

  const Rect& viewport_area() const { return viewport_area_; }
  ScreenSize last_known_screen_size() const { return last_known_screen_size_; }
  Position last_known_cursor_pos() const { return last_known_cursor_pos_; }
  bool hidden_cursor() const { return hidden_cursor_; }
  TerminalBackend& backend() { return *backend_; }

 private:
  // One insert as the transcript keeps it: its rows, or how to lay them out for a width.
  struct HistoryEntry {
    std::vector<StyledLine> rows;
    LayoutRows layout;
    // The rows it takes at the least on a screen kWidestRebuild columns wide.
    std::size_t kept_rows = 0;
  };

  InlineTerminal(std::unique_ptr<TerminalBackend> backend, ScreenSize size, std::optional<Position> cursor);

  // Reads the size the system reports and notes a change; true while the screen is not laid out
  // for it (nothing may be written but a rebuild).
  [[nodiscard]] std::expected<bool, TerminalError> layout_pending();
  // After a settled resize: the screen rebuilt or the viewport found again, the lines inserted
  // meanwhile written, and the viewport's buffers emptied so the frame drawn next draws all of it.
  void append_settled_layout(std::string& out);
  // The viewport's top after a change of height alone, from one cursor question; absent when the
  // terminal cannot say or its viewport's top rows have left the screen.
  std::optional<int> located_top();
  // Clears the screen and the scrollback and prints the transcript's last rows from the top; the
  // rows they take.
  int append_rebuild(std::string& out);
  // Writes the entry's rows above the viewport and keeps them; while the screen is not laid out
  // for its size they only wait for the settled frame.
  [[nodiscard]] Result insert(HistoryEntry entry, bool layout_pending);
  // Hides the cursor and moves it to the viewport's top-left corner.
  void append_park(std::string& out);
  // From the cursor on the viewport's top-left corner: scrolls the screen up when the viewport
  // would run past its bottom.
  void append_fit(std::string& out);
  // Writes `lines` from the cursor on the viewport's top-left corner; the rows they take. A first
  // line that continues the open line above the viewport goes on where that line ends.
  int append_lines(std::string& out, const std::vector<StyledLine>& lines, const HistorySpill* spill = nullptr);
  // Writes the lines one after another from the cursor, an open line joined to the continuation
  // after it; with `carried`, the first continues a line of that many columns already on the
  // screen. The rows the viewport moves down by.
  template <class Lines>
  int append_joined(std::string& out, const Lines& lines, std::optional<std::size_t> carried,
                    const HistorySpill* spill);
  // Draws the shown buffer into the erased viewport, then puts the frame's cursor back.
  void append_redraw(std::string& out);
  // After rows written from the viewport's top left the cursor at the start of the row below
  // them: the viewport goes there, fitted and drawn again.
  void append_viewport_below(std::string& out, int rows_written);
  void note_cursor(Position cursor);
  void remember(HistoryEntry entry);
  std::uint16_t height_for(std::uint16_t requested) const;
  bool resizing() const;
  [[nodiscard]] Result send(const std::string& out);

  std::unique_ptr<TerminalBackend> backend_;
  std::array<Buffer, 2> buffers_;
  int current_ = 0;
  Rect viewport_area_;
  // The size the screen is laid out for.
  ScreenSize last_known_screen_size_;
  // The size the system reported last.
  ScreenSize reported_size_;
  Position last_known_cursor_pos_;
  bool hidden_cursor_ = false;
  bool cursor_answers_ = true;
  // Where the last frame put the cursor, its row counted from the viewport's top.
  std::optional<Position> frame_cursor_;
  // Since the screen was last laid out: some size change came, and one of them changed the width.
  bool size_changed_ = false;
  bool width_changed_ = false;
  std::chrono::steady_clock::time_point resizing_until_{};
  std::chrono::milliseconds resize_settling_ = kResizeSettling;
  std::uint16_t requested_height_ = 0;
  // The transcript since the last wipe, about what a rebuild prints of it.
  std::deque<HistoryEntry> history_;
  std::size_t history_rows_ = 0;
  // Inserted while a resize was under way: in the history, not yet on the screen.
  std::vector<StyledLine> deferred_;
  // The line on the row above the viewport when it was left open: a continuation inserted next
  // goes on after its columns. Its last character, when that is plain ASCII, written again over
  // itself, lets a line that filled its last row go on as one wrapped line.
  struct OpenLine {
    std::size_t columns = 0;
    std::optional<StyledSpan> last_cell;
  };
  std::optional<OpenLine> open_line_;
};

// Appends one history line as the scrollback writer sends it: the spans in their colours and
// attributes, then the colours and attributes reset. Span text is sanitised. Returns the
// columns the line's text takes.
std::size_t append_history_line(std::string& out, const StyledLine& line, const HistorySpill* spill = nullptr);

}  // namespace zarn::platform::terminal
