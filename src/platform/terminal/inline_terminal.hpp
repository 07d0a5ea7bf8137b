#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/clock.hpp"
#include "platform/terminal/cell_buffer.hpp"
#include "platform/terminal/escapes.hpp"
#include "platform/terminal/styled_line.hpp"
#include "platform/terminal/terminal_backend.hpp"
#include "platform/terminal/terminal_error.hpp"
#include "platform/terminal/resize_machine.hpp"
#include "platform/terminal/terminal_kind.hpp"
#include "platform/terminal/update_checks.hpp"

namespace zarn::platform::terminal {

// Hands on what a long update holds so far, and empties it: a line of megabytes goes to the
// terminal while the rest of it is still being written out. Called once `out` holds a piece.
using HistorySpill = std::function<void(std::string& out)>;
inline constexpr std::size_t kHistoryPieceBytes = std::size_t{1} << 20;


class PiecedUpdate;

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
// cursor is only at start, before a wipe, and once a resize has settled (on xterm.js, with one
// more question whether a row of the viewport wraps): a remote terminal answers in tens of
// milliseconds, too slow to ask at every insert. The first question also asks the terminal what
// it is, which tells how it reflows (terminal_kind.hpp). The screen's size is the system's; a
// terminal whose answer to the far-corner probe disagrees with it at start answers nothing that
// can be trusted, and is asked no more.
//
// Terminals rewrap what they show when the size changes, before the program hears of it: a row
// as wide as the old screen becomes two, and rows leave the screen's top for the scrollback, in
// order. That is the terminal keeping history, and it stays as the terminal left it: nothing here
// clears the scrollback or prints the transcript again. After every update the cursor stands on a
// known cell of the viewport (the frame's cursor, else the first cell of its last row). When the
// size changes, the resize machine (resize_machine.hpp) decides when it has settled and where the
// reflow left the viewport's rows; they are then erased and drawn again. Until the size has
// settled nothing else is written; lines inserted meanwhile wait and go out then.
//
//   auto terminal = InlineTerminal::create(std::make_unique<FdBackend>(STDOUT_FILENO, input));
//   if (!terminal) return std::unexpected(terminal.error());
//   auto sized = terminal->set_viewport_height(4);
//   auto drawn = terminal->draw_frame([&](Frame& frame) { frame.buffer.set_line(...); });
//   auto inserted = terminal->insert_history_lines(std::move(lines));
class InlineTerminal {
 public:
  using Result = std::expected<void, TerminalError>;
  using RenderFrame = std::function<void(Frame&)>;
  // Rows laid out for a screen of the given columns (the banner's box).
  using LayoutRows = std::function<std::vector<StyledLine>(std::uint16_t columns)>;
  // Fails only when the screen size cannot be read. The cursor is asked for once, with the
  // far-corner probe, and the terminal what it is; an unknown or untrustworthy position counts as
  // the top left corner. The viewport starts empty on the cursor's row. Resizes are timed by
  // `clock`, which must outlive the terminal.
  [[nodiscard]] static std::expected<InlineTerminal, TerminalError> create(
      std::unique_ptr<TerminalBackend> backend,
      const platform::runtime::Clock& clock = platform::runtime::system_clock());

  InlineTerminal(InlineTerminal&&) noexcept = default;
  InlineTerminal& operator=(InlineTerminal&&) = delete;
  InlineTerminal(const InlineTerminal&) = delete;
  InlineTerminal& operator=(const InlineTerminal&) = delete;
  // Shows the cursor again if a frame left it hidden; errors are ignored.
  ~InlineTerminal();

  // At most half the screen (4 rows on a screen of 9 rows or fewer), never more than the screen;
  // scrolls the screen up when the viewport would run past its bottom. `size` is the screen's
  // size as read for the frame, read from the system when absent (as by every operation).
  [[nodiscard]] Result set_viewport_height(std::uint16_t requested, std::optional<ScreenSize> size = std::nullopt);
  // The system told of the screen's size (a resize event carries it): a change starts a resize.
  [[nodiscard]] Result note_screen_size(ScreenSize size);
  // The most rows set_viewport_height gives on a screen of `screen_rows` (before the screen's own
  // height caps it).
  static std::uint16_t viewport_height_limit(std::uint16_t screen_rows);
  // Erases the viewport, then the whole screen (the scrollback keeps the rows above the viewport
  // where the terminal keeps them, never the viewport's), and puts an empty viewport on its top
  // row, so that what is inserted next starts at the top.
  [[nodiscard]] Result wipe_screen();
  // The lines go into the scrollback above the viewport: the viewport is erased, the lines are
  // written where it began (the terminal scrolling the screen as they reach its bottom, and
  // wrapping lines wider than it), and the viewport is drawn again below them, the cursor with it.
  [[nodiscard]] Result insert_history_lines(std::vector<StyledLine> lines);
  // As insert_history_lines with `layout`'s rows for the screen's width (the banner's box).
  [[nodiscard]] Result insert_before(LayoutRows layout);
  // Draws nothing while a resize has not settled; the first frame after it finds the viewport
  // where the terminal left it and draws it there. `size` as for set_viewport_height.
  [[nodiscard]] Result draw_frame(const RenderFrame& render, std::optional<ScreenSize> size = std::nullopt);
  // Puts the screen right for a resize under way without waiting for it to settle, the lines
  // inserted meanwhile with it; the viewport is left empty. For the session's end.
  [[nodiscard]] Result settle_now();
  // Returns once everything written has reached the terminal.
  [[nodiscard]] Result flush() { return backend_->flush(); }
  // Waits up to `timeout` for the answers to the updates' checks still on their way, for the
  // session's end: an answer coming later would reach the shell as typed text.
  void await_checks(std::chrono::milliseconds timeout) {
    backend_->await_update_checks(timeout);
    checks_.clear();
  }
  // When a resize under way will count as settled: the frame drawn then puts the screen right.
  std::optional<std::chrono::steady_clock::time_point> settles_at() const;

  // What the terminal said it is at start.
  TerminalKind terminal_kind() const { return kind_; }
  const Rect& viewport_area() const { return viewport_area_; }
  ScreenSize last_known_screen_size() const { return last_known_screen_size_; }
  TerminalBackend& backend() { return *backend_; }

 private:
  friend struct InlineTerminalProbe;
  // Erases from the viewport's top to the end of the screen; the next frame redraws all of it.
  [[nodiscard]] Result clear_viewport();
  // The viewport and both buffers to `area`; writes nothing.
  void resize_buffers(Rect area);
  InlineTerminal(std::unique_ptr<TerminalBackend> backend, ScreenSize size, std::optional<Position> cursor,
                 TerminalKind kind, const platform::runtime::Clock& clock);

  // Notes a change of `size`, or of the size the system reports when none is given; true while
  // the screen is not laid out for it (nothing may be written but the settling update).
  [[nodiscard]] std::expected<bool, TerminalError> layout_pending(std::optional<ScreenSize> size = std::nullopt);
  // The viewport as drawn, for the resize machine.
  ViewportSnapshot snapshot() const;
  // Starts a resize to `size`, told by the system or, with the system's `stale` size, seen in the
  // terminal's answer first; parks the cursor where the resize machine says. True when it parked.
  [[nodiscard]] std::expected<bool, TerminalError> start_resize(ScreenSize size, std::optional<ScreenSize> stale);
  // Asks the terminal where the cursor is; a size in its answer other than the one laid out for
  // starts a resize, as though the system had told of it. True when one is under way; `seen` keeps
  // the answer while it still tells where the cursor is, for the settle.
  [[nodiscard]] std::expected<bool, TerminalError> catch_up_with_the_terminal(std::optional<ScreenState>& seen);
  // Erases the viewport's rows where they are drawn, the cursor from their top down.
  void append_erase_viewport(std::string& out);
  // On a terminal that reflows at once and tells late (tmux), a resize can come between the wipe's
  // question and its erase, which then misses the rows the reflow grew: once `out` (the erase) has
  // gone, the terminal is asked again, and a size changed meanwhile settles the resize of the
  // viewport as `drawn` and erases the reflowed rows, all before the screen goes.
  [[nodiscard]] Result erase_again_if_reflowed(std::string& out, const ViewportSnapshot& drawn);
  // An update about to be built: what its check is to be compared with (update_checks.hpp).
  void begin_update(bool erases);
  // The start of the update going out: the opening of the synchronized update, and its check
  // when the terminal answers them.
  std::string open_update();
  // The update has gone: its draft joins the checks.
  void commit_update();
  // Deletes the rows an update that reached the terminal after it reflowed left behind above the
  // lines written since; the viewport's top comes up by as many rows. From the cursor
  // `place.rows_up` rows below the viewport's top; where the viewport's top then is.
  SettledPlace append_left_behind_removed(std::string& out, SettledPlace place, LeftBehind behind);
  // Moves the cursor as the resize machine parks it.
  [[nodiscard]] Result park(ResizeMachine::Park park, ScreenSize size);
  // Once the size has settled, with the one cursor question of a resize: where the viewport's
  // reflowed rows begin. Absent while the terminal's own size is not yet the system's.
  // `seen`, when given, is an answer already had since the last update.
  std::optional<SettledPlace> settled_place(bool final, std::optional<ScreenState> seen = std::nullopt);
  // The one question of a resize; absent when the terminal gave no answer to be trusted.
  std::optional<ScreenState> ask_where();
  // Whether the row `rows_up` rows above the cursor, answered at `at`, continues a wrapped line;
  // the cursor goes back to `at`. Absent when the terminal did not answer.
  std::optional<bool> row_continues(int rows_up, const ScreenState& at);
  // After a settled resize: the viewport's reflowed rows erased from its top down, the lines
  // inserted meanwhile written, and the viewport's buffers emptied so the frame drawn next draws
  // all of it.
  void append_settled_layout(std::string& out, SettledPlace place, const HistorySpill* spill = nullptr);
  // Moves an empty viewport that stands too near the screen's top to its bottom.
  void append_clear_of_the_top(std::string& out);
  // From the cursor on the viewport's top-left corner to the row after the transcript's last one.
  void append_to_transcript_end(std::string& out);
  // Writes the entry's rows above the viewport; while the screen is not laid out for its size
  // they only wait for the settled frame.
  [[nodiscard]] Result insert(std::vector<StyledLine> rows, bool layout_pending);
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
  // Draws the shown buffer into the erased viewport, then leaves the cursor on its known cell.
  void append_redraw(std::string& out);
  // Writes the changes from `shown` to `next` from the cursor at `cursor`; a row whose content
  // got shorter has its tail erased rather than written over with blanks, so that each row holds
  // exactly its content's columns for the reflow to work out. Where the cursor ends.
  Position append_cells(std::string& out, const Buffer& shown, const Buffer& next, Position cursor);
  // From `cursor`, to the frame's cursor (shown) or the first cell of the viewport's last row.
  void append_rest(std::string& out, Position cursor, std::optional<Position> frame_cursor);
  // After rows written from the transcript's end left the cursor at the start of the row below
  // them: the viewport goes there (or stays lower, the gap shrinking), fitted and drawn again.
  void append_viewport_below(std::string& out, int rows_written);
  std::uint16_t height_for(std::uint16_t requested) const;
  // Within the viewport: where the terminal's answers place it, its rows are on the screen; where
  // they cannot be trusted, line feeds make room where the screen ends sooner than thought.
  escapes::DownMoves down_moves() const {
    return cursor_answers_ ? escapes::DownMoves::WithinScreen : escapes::DownMoves::LineFeeds;
  }
  [[nodiscard]] Result send(const std::string& out);
  // The rest of an update that went out in pieces, or the whole of one that did not.
  [[nodiscard]] Result send(const std::string& out, PiecedUpdate* pieces);

  std::unique_ptr<TerminalBackend> backend_;
  std::array<Buffer, 2> buffers_;
  int current_ = 0;
  Rect viewport_area_;
  // The size the screen is laid out for.
  ScreenSize last_known_screen_size_;
  Position last_known_cursor_pos_;
  bool hidden_cursor_ = false;
  // Its answers can be trusted (false for one that answers without looking, or whose size
  // disagreed with the system's at start).
  bool cursor_answers_ = true;
  // Where the last frame put the cursor, its row counted from the viewport's top.
  std::optional<Position> frame_cursor_;
  // Where the last update left the cursor, its row counted from the viewport's top.
  Position rest_;
  TerminalKind kind_;
  ResizeMachine resize_;
  const platform::runtime::Clock* clock_;
  std::uint16_t requested_height_ = 0;
  // Blank rows between the transcript's last row and the viewport, left when a settled resize put
  // the viewport lower than the transcript's end; what is inserted next fills them first.
  int gap_ = 0;
  // Inserted while a resize was under way, not yet on the screen.
  std::vector<StyledLine> deferred_;
  // The line on the row above the viewport when it was left open: a continuation inserted next
  // goes on after its columns. Its last character, when that is plain ASCII, written again over
  // itself, lets a line that filled its last row go on as one wrapped line.
  struct OpenLine {
    std::size_t columns = 0;
    std::optional<StyledSpan> last_cell;
  };
  std::optional<OpenLine> open_line_;
  // The updates whose checks have not yet told that they reached the terminal at their size,
  // and the one being built.
  UpdateChecks checks_;
  std::optional<CheckedDraft> draft_;
};

// Appends one history line as the scrollback writer sends it: the spans in their colours and
// attributes, then the colours and attributes reset. Span text is sanitised. Returns the
// columns the line's text takes.
std::size_t append_history_line(std::string& out, const StyledLine& line, const HistorySpill* spill = nullptr);

}  // namespace zarn::platform::terminal
