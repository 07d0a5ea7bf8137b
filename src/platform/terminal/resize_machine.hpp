#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/runtime/clock.hpp"
#include "platform/terminal/cell_buffer.hpp"
#include "platform/terminal/terminal_backend.hpp"
#include "platform/terminal/terminal_kind.hpp"

namespace zarn::platform::terminal {

// The viewport as it stood when a resize began: what the terminal then reflows.
struct ViewportSnapshot {
  std::vector<std::uint16_t> extents;  // the columns each row's content takes, top row first
  Position cursor;                     // where the cursor rested, its row counted from the top
  int cursor_row = 0;                  // that row on the screen
  int screen_rows = 0;
  int rows_below = 0;  // blank rows between the viewport and the screen's bottom
};

// Where the settling update starts: the rows from the cursor up to the viewport's top as the
// terminal left them, and that top's row on the screen.
struct SettledPlace {
  int rows_up = 0;
  int top = 0;
  bool operator==(const SettledPlace&) const = default;
};

// Decides when a resize has settled and where the terminal's reflow left the viewport, from
// events alone: the sizes told, the updates written, the terminal's answers, and the time. It
// writes nothing; the inline terminal asks it and draws.
//
//   Laid out --told(other size)--> Reflowing --due()--> (ask once) --settle(answer)--> Laid out
//                                   ^  told(other size) |                   | terminal's own size
//                                   +-------------------+                   | not yet the told one
//                                                                           v (tmux, briefly)
//                                                                       Reflowing (postponed)
//
// A terminal that moves the cursor down by the rows that grow (xterm.js) gets its cursor parked
// on the first cell of the viewport's last row at the first size of a resize: it keeps it there
// through any number of later reflows, where it would otherwise move it on into other lines.
class ResizeMachine {
 public:
  using MonoTime = platform::runtime::MonoTime;

  // How long the screen's size must stay the same before a resize counts as settled: longer than
  // the steps of a dragged window edge.
  static constexpr std::chrono::milliseconds kSettling{150};
  // The same on a terminal that tells of sizes late. tmux tells of a size at once and then of
  // none for 250 ms, while it reflows its screen for every size that comes meanwhile: settled
  // within those 250 ms, the update drawn for the size told can reach a screen already narrower,
  // where it erases from below the viewport's top and leaves its first rows in the transcript.
  static constexpr std::chrono::milliseconds kLateSettling{400};
  // On such a terminal an update written this soon before a resize may have reached it after
  // it reflowed.
  static constexpr std::chrono::milliseconds kReflowRace{250};

  ResizeMachine(ReflowModel model, ScreenSize size);

  // The cursor moves of a parking: rows down (up when negative), then to the row's first cell.
  struct Park {
    int rows_down = 0;
    bool operator==(const Park&) const = default;
  };

  // The system told of `size`. The first change of a resize notes `viewport` as it was drawn;
  // on a terminal that needs it, the cursor is to be parked at once, as returned.
  std::optional<Park> told(ScreenSize size, const ViewportSnapshot& viewport, MonoTime now);
  // The terminal answered with a size other than the one told: it reflowed before the system
  // told of it. Taken as told; the system's `stale` size, told again while the system lags
  // behind the terminal, is then no resize of its own.
  std::optional<Park> seen_ahead(ScreenSize size, ScreenSize stale, const ViewportSnapshot& viewport, MonoTime now);
  // An update went out to the terminal.
  void wrote(MonoTime now) { last_write_at_ = now; }
  // The screen is not laid out for the size told: nothing may be written but the settling update.
  bool pending() const { return reflow_.has_value(); }
  // The size has held long enough to settle.
  bool due(MonoTime now) const { return pending() && now >= settles_at_; }
  std::optional<MonoTime> settles_at() const;
  ScreenSize told_size() const { return told_; }

  // Once due, with the terminal's answer to the one question of the resize (absent when it gave
  // none): where the viewport's reflowed rows begin, the cursor standing on screen row
  // `cursor_row` by the terminal's own account. Absent while the terminal's own size is not yet
  // the told one, which tmux tells up to 250 ms after it reflowed: asked again at settles_at().
  // `final` takes the answer as it is, for the session's end.
  // `continued`, when asked for, tells whether the row wrap_check named continues a wrapped line.
  // `reached`, when known, is where the cursor stood as the terminal reached the first update
  // after its reflow, only frames having gone out since (UpdateChecks::reached_after_reflow).
  std::optional<SettledPlace> settle(std::optional<ScreenState> answer, int cursor_row, MonoTime now,
                                     bool final = false, std::optional<bool> continued = std::nullopt,
                                     std::optional<ScreenState> reached = std::nullopt);
  // An update written just before a resize may reach the terminal after it reflowed: its rows are
  // then cut at the new width instead of wrapped, and the cursor ends on the same row either way.
  // On a terminal whose backspace wraps back only from a row continuing a wrapped line (xterm.js),
  // that tells the two apart: the rows up from the answered cursor to the row that continues the
  // viewport's first wrapped row if the update came first. Absent when nothing needs telling.
  std::optional<int> wrap_check(const ScreenState& answer) const;

  // The viewport drawn as `viewport` reflowed by the terminal to a screen of `size` (of the same
  // height), the cursor then answered at `answered`: the rows from the viewport's top down to the
  // cursor. Absent where the terminal's model does not tell it for sure, or the answer is not
  // where the model leaves the cursor.
  std::optional<int> rows_above_reflowed_cursor(const ViewportSnapshot& viewport, ScreenSize size,
                                                Position answered) const;

  void set_settling(std::chrono::milliseconds settling) { settling_ = settling; }
  const ReflowModel& model() const { return model_; }

 private:
  struct Reflow {
    ViewportSnapshot viewport;
    // The size the viewport was drawn for.
    ScreenSize from;
    bool written_just_before = false;
    bool parked = false;
    // The rows the park moved the cursor down by.
    int parked_down = 0;
    // The terminal left this row's line unwrapped at the first change (and no other width change
    // came since): it still takes one row.
    std::optional<std::uint16_t> unwrapped_row;
  };

  SettledPlace parked_place(const Reflow& reflow, std::optional<int> answered, int cursor_row) const;
  // The rows the viewport's `row` takes as the terminal reflowed it.
  int rows_as_reflowed(const Reflow& reflow, std::size_t row) const;
  // Rows above the last one in the parked viewport as the terminal reflowed it.
  int parked_rows_above(const Reflow& reflow) const;
  // The parked viewport's place when its rows were cut at the new width, the park moving the
  // cursor down from where the update left it and stopping at the screen's bottom.
  SettledPlace cut_place(const Reflow& reflow, int answered) const;
  SettledPlace place_for(const Reflow& reflow, reflow::CursorKeeping keeping, std::optional<int> answered) const;
  std::optional<SettledPlace> rewrapped_place(const Reflow& reflow, const ScreenState& answer) const;
  // A terminal rewrapping from the top (kitty): found by its rewrap, by the rows an update cut
  // after it, or from the bottom; absent for a viewport above blank rows that none of them finds.
  std::optional<SettledPlace> top_down_place(const Reflow& reflow, const std::optional<ScreenState>& answer,
                                             const std::optional<ScreenState>& reached) const;

  ReflowModel model_;
  ScreenSize told_;
  std::chrono::milliseconds settling_;
  std::optional<Reflow> reflow_;
  MonoTime told_at_{};
  MonoTime settles_at_{};
  MonoTime last_write_at_{};
  // The size the system still tells while it lags behind the terminal's answer, and since when.
  std::optional<ScreenSize> stale_;
  MonoTime stale_since_{};
};

}  // namespace zarn::platform::terminal
