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

#include "platform/terminal/cell_buffer.hpp"
#include "platform/terminal/styled_line.hpp"
#include "platform/terminal/terminal_backend.hpp"
#include "platform/terminal/terminal_error.hpp"

namespace zarn::platform::terminal {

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
// the terminal's scrollback above it. Every update goes out in one write, wrapped in synchronized
// output, so the terminal never shows half of one.
//
// A terminal may resize its screen well before the system reports the new size (one that merges
// quick resizes reports them a quarter of a second late), and bytes already sent meet the new
// screen. So nothing is written at absolute rows: the cursor moves relative to where it stands,
// and rows follow it wherever the terminal moves them. Whatever erases the viewport or pushes
// rows into the scrollback first asks the terminal itself where the cursor is and how large the
// screen is (`locate`), parking the cursor on the viewport's top-left corner in the same write;
// when the answer differs from what this object believes, the viewport is found again from it
// before anything else is written. Where the cursor stood when the terminal rewrapped decides
// what its answer means, and a cursor in the frame lands wherever the rows above it wrap; so
// for a while after a resize the cursor rests hidden on that corner between updates.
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

  // Fails only when the screen size cannot be read; an unknown cursor position counts as the top
  // left corner (and the cursor is then not asked for again after a resize). The viewport starts
  // empty on the cursor's row.
  [[nodiscard]] static std::expected<InlineTerminal, TerminalError> create(
      std::unique_ptr<TerminalBackend> backend);

  InlineTerminal(InlineTerminal&&) noexcept = default;
  InlineTerminal& operator=(InlineTerminal&&) = delete;
  InlineTerminal(const InlineTerminal&) = delete;
  InlineTerminal& operator=(const InlineTerminal&) = delete;
  // Shows the cursor again if a frame left it hidden; errors are ignored.
  ~InlineTerminal();

  // Every operation that reads the screen size first follows a resize: the viewport is found again
  // from where the terminal now shows the cursor (it may have rewrapped rows or pulled scrollback
  // into a taller screen), its old rows are erased and the next frame redraws all of it. For a
  // while after a resize every frame checks the screen first, since the terminal may resize again
  // before it says so.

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
  // row, so that what is inserted next starts at the top.
  [[nodiscard]] Result wipe_screen();
  // Writes nothing; the rows' written widths are kept by index, as the rows move with the viewport.
  void resize_buffers(Rect area);
  // The lines go into the scrollback above the viewport: the viewport is erased, the lines are
  // written where it began (the terminal scrolling the screen as they reach its bottom, and
  // wrapping lines wider than it), and the viewport is drawn again below them, the cursor with it.
  [[nodiscard]] Result insert_history_lines(std::vector<StyledLine> lines);
  // `height` rows rendered into a scratch buffer as wide as the viewport, placed above the
  // viewport as insert_history_lines places lines.
  [[nodiscard]] Result insert_before(std::uint16_t height, const RenderRows& render);
  [[nodiscard]] Result draw_frame(const RenderFrame& render);
  // After a resize, when the screen counts as settled: frames until then keep the cursor hidden
  // on the viewport's corner, so the frame drawn then is the one that shows it again.
  std::optional<std::chrono::steady_clock::time_point> settles_at() const;

  const Rect& viewport_area() const { return viewport_area_; }
  ScreenSize last_known_screen_size() const { return last_known_screen_size_; }
  Position last_known_cursor_pos() const { return last_known_cursor_pos_; }
  bool hidden_cursor() const { return hidden_cursor_; }
  TerminalBackend& backend() { return *backend_; }

 private:
  InlineTerminal(std::unique_ptr<TerminalBackend> backend, ScreenSize size, std::optional<Position> cursor);

  // The size the system reports now; true when it changed since the last report.
  [[nodiscard]] std::expected<bool, TerminalError> read_reported_size();
  // Hides the cursor and parks it on the viewport's top-left corner, where the terminal keeps it
  // on the viewport's first row whatever it does to the screen afterwards. Asked first, the
  // terminal tells whether the viewport is where it is believed to be; when not, the viewport is
  // found again from its answer and erased.
  [[nodiscard]] Result park_cursor();
  // From the cursor on the viewport's top-left corner: scrolls the screen up when the viewport
  // would run past its bottom.
  void append_fit(std::string& out);
  // Draws the shown buffer into the erased viewport, then puts the frame's cursor back.
  void append_redraw(std::string& out);
  // After rows written from the viewport's top left the cursor at the start of the row below
  // them: the viewport goes there, fitted and drawn again.
  void append_viewport_below(std::string& out, int rows_written);
  void note_written(const std::vector<CellChange>& changes);
  void note_cursor(Position cursor);
  bool resizing() const;
  // While the screen may still change, updates leave the cursor hidden on the viewport's top-left
  // corner rather than in the frame: a rewrap keeps a cursor there on the viewport's first row,
  // where one in the frame lands wherever the rows above it wrap, or wherever updates written
  // before the terminal said so moved it.
  bool resting_on_corner() const;
  [[nodiscard]] Result send(const std::string& out);

  std::unique_ptr<TerminalBackend> backend_;
  std::array<Buffer, 2> buffers_;
  int current_ = 0;
  Rect viewport_area_;
  // The screen as the terminal last said it is (or, when it does not answer, as the system said).
  ScreenSize last_known_screen_size_;
  ScreenSize reported_size_;
  Position last_known_cursor_pos_;
  bool hidden_cursor_ = false;
  bool cursor_answers_ = true;
  // Where the last frame put the cursor, its row counted from the viewport's top.
  std::optional<Position> frame_cursor_;
  // Until then frames check the screen before they draw.
  std::chrono::steady_clock::time_point resizing_until_{};
  // Per viewport row, the columns written since it was last erased: how wide the terminal holds it.
  std::vector<std::uint16_t> row_widths_;
};

// Appends one history line as the scrollback writer sends it: the spans in their colours and
// attributes, then the colours and attributes reset. Span text is sanitised.
void append_history_line(std::string& out, const StyledLine& line);

}  // namespace zarn::platform::terminal
