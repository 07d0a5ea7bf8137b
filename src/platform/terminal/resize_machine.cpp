#include "platform/terminal/resize_machine.hpp"

#include <algorithm>

#include "platform/terminal/top_down_reflow.hpp"
#include "platform/terminal/viewport_reflow.hpp"

namespace zarn::platform::terminal {

ResizeMachine::ResizeMachine(ReflowModel model, ScreenSize size)
    : model_(model), told_(size), settling_(model.tells_size_late ? kLateSettling : kSettling) {}

std::optional<ResizeMachine::MonoTime> ResizeMachine::settles_at() const {
  if (!pending()) return std::nullopt;
  return settles_at_;
}

namespace {

// A screen `height` rows high drops the rows below the cursor it has no room for, the blank rows
// under the viewport first.
void drop_rows_below_cursor(std::vector<std::uint16_t>& extents, const ViewportSnapshot& viewport, int height) {
  const int shorter_by = std::max(0, viewport.screen_rows - height);
  const int below = static_cast<int>(extents.size()) - 1 - std::min<int>(viewport.cursor.y, extents.size() - 1);
  const int dropped = std::min(shorter_by, below + viewport.rows_below) - viewport.rows_below;
  if (dropped > 0) extents.resize(extents.size() - static_cast<std::size_t>(dropped));
}

}  // namespace

std::optional<ResizeMachine::Park> ResizeMachine::told(ScreenSize size, const ViewportSnapshot& viewport,
                                                         MonoTime now) {
  if (stale_ && (size != *stale_ || now - stale_since_ >= kLateSettling)) stale_.reset();
  if (size == told_ || size == stale_) return std::nullopt;
  const bool width_changed = size.width != told_.width;
  const ScreenSize from = told_;
  told_ = size;
  told_at_ = now;
  settles_at_ = now + settling_;
  if (reflow_) {
    // Without the cursor in it, the line left unwrapped is reflowed like the others.
    if (width_changed) reflow_->unwrapped_row.reset();
    return std::nullopt;
  }
  const bool just_written = model_.tells_size_late && now - last_write_at_ < kReflowRace;
  reflow_ = Reflow{.viewport = viewport,
                   .from = from,
                   .written_just_before = just_written,
                   .parked = false,
                   .parked_down = 0,
                   .unwrapped_row = std::nullopt};
  if (viewport.extents.empty() || model_.keeping != reflow::CursorKeeping::LineUnwrapped || model_.cautious) {
    return std::nullopt;
  }
  reflow_->parked = true;
  std::vector<std::uint16_t>& extents = reflow_->viewport.extents;
  // The cursor parks on the last row that is left.
  if (model_.drops_lines_below_cursor) drop_rows_below_cursor(extents, viewport, size.height);
  reflow_->unwrapped_row = reflow::row_left_unwrapped(extents, viewport.cursor, size.width);
  reflow_->parked_down = reflow::rows_to_last_row(extents, viewport.cursor, size.width, model_.keeping);
  return Park{reflow_->parked_down};
}

std::optional<ResizeMachine::Park> ResizeMachine::seen_ahead(ScreenSize size, ScreenSize stale,
                                                              const ViewportSnapshot& viewport, MonoTime now) {
  auto park = told(size, viewport, now);
  stale_ = stale;
  stale_since_ = now;
  return park;
}

int ResizeMachine::rows_as_reflowed(const Reflow& reflow, std::size_t row) const {
  if (reflow.unwrapped_row == row) return 1;
  return reflow::rows_taken(reflow.viewport.extents[row], told_.width);
}

int ResizeMachine::parked_rows_above(const Reflow& reflow) const {
  int above = 0;
  for (std::size_t row = 0; row + 1 < reflow.viewport.extents.size(); ++row) above += rows_as_reflowed(reflow, row);
  return above;
}

SettledPlace ResizeMachine::parked_place(const Reflow& reflow, std::optional<int> answered, int cursor_row) const {
  const int above = parked_rows_above(reflow);
  const int row = answered.value_or(cursor_row);
  return SettledPlace{above, row - above};
}

SettledPlace ResizeMachine::cut_place(const Reflow& reflow, int answered) const {
  const ViewportSnapshot& viewport = reflow.viewport;
  int top = answered - viewport.cursor.y - reflow.parked_down;
  // Stopped at the bottom, the park went less far: of the tops it leaves possible, the lowest.
  if (answered >= told_.height - 1) top = std::max(top, told_.height - static_cast<int>(viewport.extents.size()));
  return SettledPlace{answered - top, top};
}

std::optional<int> ResizeMachine::wrap_check(const ScreenState& answer) const {
  if (!reflow_ || !reflow_->parked || !model_.reverse_wraps_continuations) return std::nullopt;
  const Reflow& reflow = *reflow_;
  const std::vector<std::uint16_t>& extents = reflow.viewport.extents;
  // A change of height moves rows of its own; only a change of width is told apart.
  if (reflow.viewport.screen_rows != told_.height || extents.size() < 2) return std::nullopt;
  int row = answer.cursor.y - parked_rows_above(reflow);
  for (std::size_t i = 0; i + 1 < extents.size(); ++i) {
    const int taken = rows_as_reflowed(reflow, i);
    if (taken > 1) {
      if (row < 0) return std::nullopt;
      return answer.cursor.y - (row + 1);
    }
    row += taken;
  }
  return std::nullopt;
}

SettledPlace ResizeMachine::place_for(const Reflow& reflow, reflow::CursorKeeping keeping,
                                      std::optional<int> answered) const {
  using reflow::CursorKeeping;
  const ViewportSnapshot& viewport = reflow.viewport;
  const std::uint16_t columns = told_.width;
  // A terminal keeping the cursor on its cell holds the screen's bottom: a change of height moves
  // the cursor's row by as much, less the blank rows below the viewport a shorter screen drops.
  const int shifted = reflow::rows_shifted_by_height(viewport.screen_rows, told_.height, viewport.rows_below);
  std::vector<std::uint16_t> extents = viewport.extents;
  // Only an update just before can have reached the terminal after it reflowed; a change of
  // height moves the cursor by more than the shift told above, so the rise tells nothing then.
  if (answered && keeping == CursorKeeping::OnItsCell && reflow.written_just_before &&
      viewport.screen_rows == told_.height) {
    const int grown = viewport.cursor_row + shifted - *answered;
    reflow::cut_where_reached(extents, viewport.cursor, columns, std::max(grown, 0));
  }
  const int above = reflow::rows_above_cursor(extents, viewport.cursor, columns, keeping);
  // Without an answer: the rows grown below the cursor moved it up.
  const int row =
      answered.value_or(viewport.cursor_row + shifted - reflow::rows_grown_below(extents, viewport.cursor, columns));
  return SettledPlace{above, row - above};
}

std::optional<SettledPlace> ResizeMachine::rewrapped_place(const Reflow& reflow, const ScreenState& answer) const {
  const ViewportSnapshot& viewport = reflow.viewport;
  const int above = viewport.cursor_row - viewport.cursor.y;
  if (above < 0 || told_.width == 0) return std::nullopt;
  // The rows above are the transcript's, or the shell's from before: only the rows they take
  // after the rewrap matter, and of those that leave the cursor where the terminal says it is,
  // the one putting the viewport's top lowest erases the fewest rows.
  // Narrowing only grows rows and widening only joins them.
  const int widest = std::max(1, (reflow.from.width + told_.width - 1) / told_.width);
  const int fewest = told_.width >= reflow.from.width ? std::min(above, 1) : above;
  const int most = told_.width <= reflow.from.width ? above * widest : above;
  std::optional<int> top;
  for (int after = fewest; after <= most; ++after) {
    const auto rewrapped =
        reflow::rewrap_from_the_top(viewport.extents, viewport.cursor, above, after, reflow.from.width, told_);
    if (rewrapped && rewrapped->cursor == answer.cursor && (!top || rewrapped->top > *top)) top = rewrapped->top;
  }
  if (!top) return std::nullopt;
  return SettledPlace{answer.cursor.y - *top, *top};
}

std::optional<SettledPlace> ResizeMachine::top_down_place(const Reflow& reflow,
                                                           const std::optional<ScreenState>& answer,
                                                           const std::optional<ScreenState>& reached) const {
  const ViewportSnapshot& viewport = reflow.viewport;
  if (viewport.extents.empty()) return std::nullopt;
  if (answer) {
    if (auto rewrapped = rewrapped_place(reflow, *answer)) return rewrapped;
    // Frames that reached the screen after the rewrap put the cursor back in their own column, on
    // the row the rewrap left it: the rewrap is found where the first of them found the cursor.
    if (reached && reached->cursor.y == answer->cursor.y) {
      if (auto rewrapped = rewrapped_place(reflow, *reached)) return rewrapped;
    }
    // No rewrap leaves the cursor there, but it stands where the last update left it: that
    // update reached the screen after the rewrap, its rows cut at the new width, one row each.
    if (answer->cursor.x == viewport.cursor.x && answer->cursor.y >= viewport.cursor.y) {
      return SettledPlace{viewport.cursor.y, answer->cursor.y - viewport.cursor.y};
    }
  }
  if (viewport.rows_below > 0) return std::nullopt;
  const std::vector<std::uint16_t>& extents = viewport.extents;
  const int top = told_.height - reflow::rows_of(extents, extents.size(), told_.width);
  // Where the cursor stands: the answer, or the guess of a terminal keeping it on its cell.
  std::optional<int> answered;
  if (answer) answered = answer->cursor.y;
  const SettledPlace guess = place_for(reflow, reflow::CursorKeeping::OnItsCell, answered);
  return SettledPlace{guess.top + guess.rows_up - top, top};
}

std::optional<int> ResizeMachine::rows_above_reflowed_cursor(const ViewportSnapshot& viewport, ScreenSize size,
                                                            Position answered) const {
  const std::vector<std::uint16_t>& extents = viewport.extents;
  if (extents.empty() || size.height != viewport.screen_rows || size.width == 0) return std::nullopt;
  if (model_.holds_the_bottom) {
    // The last row with content ends on the screen's bottom row, wherever the cursor went.
    if (viewport.rows_below > 0) return std::nullopt;
    const auto last = std::find_if(extents.rbegin(), extents.rend(), [](std::uint16_t e) { return e > 0; });
    const auto content = static_cast<std::size_t>(extents.rend() - last);
    return answered.y - (size.height - reflow::rows_of(extents, content, size.width));
  }
  if (model_.cautious) return std::nullopt;
  const auto row = std::min<std::size_t>(viewport.cursor.y, extents.size() - 1);
  if (model_.keeping == reflow::CursorKeeping::OnItsCell) {
    const int expected = viewport.cursor_row - reflow::rows_grown_below(extents, viewport.cursor, size.width);
    if (answered.y != expected) return std::nullopt;
    return reflow::rows_above_cursor(extents, viewport.cursor, size.width, model_.keeping);
  }
  // The cursor moves down by every row a line grew by, as the screen's top goes into the
  // scrollback by as many: on a full screen it keeps its row.
  if (viewport.rows_below > 0 || answered.y != viewport.cursor_row) return std::nullopt;
  const int above = reflow::rows_above_cursor(extents, viewport.cursor, size.width, model_.keeping);
  // A line left unwrapped other than the cursor's own kept its one row.
  const auto unwrapped = reflow::row_left_unwrapped(extents, viewport.cursor, size.width);
  if (!unwrapped || *unwrapped == row) return above;
  return above - (reflow::rows_taken(extents[*unwrapped], size.width) - 1);
}

std::optional<SettledPlace> ResizeMachine::settle(std::optional<ScreenState> answer, int cursor_row, MonoTime now,
                                                  bool final, std::optional<bool> continued,
                                                  std::optional<ScreenState> reached) {
  if (!reflow_) return std::nullopt;
  Reflow& reflow = *reflow_;
  // The terminal has a size the system has not told of yet: tmux tells of one up to 250 ms after
  // it reflowed, so the reflow goes on until then. Past that the two disagree for good (a size
  // set with stty), and the system's size holds.
  if (answer && answer->size != told_ && !final && model_.tells_size_late && now - told_at_ < kLateSettling) {
    settles_at_ = std::min(told_at_ + kLateSettling, now + kSettling);
    return std::nullopt;
  }
  std::optional<int> answered;
  if (answer) answered = answer->cursor.y;
  SettledPlace place;
  std::optional<SettledPlace> top_down;
  if (model_.holds_the_bottom) top_down = top_down_place(reflow, answer, reached);
  if (top_down) {
    place = *top_down;
  } else if (reflow.parked && answered && continued == false) {
    place = cut_place(reflow, *answered);
  } else if (reflow.parked) {
    place = parked_place(reflow, answered, cursor_row);
  } else if (model_.cautious) {
    // Of the two places the known terminals would leave it in, the lower erases fewer rows.
    const SettledPlace on_cell = place_for(reflow, reflow::CursorKeeping::OnItsCell, answered);
    const SettledPlace unwrapped = place_for(reflow, reflow::CursorKeeping::LineUnwrapped, answered);
    place = on_cell.top >= unwrapped.top ? on_cell : unwrapped;
  } else {
    place = place_for(reflow, model_.keeping, answered);
  }
  reflow_.reset();
  return place;
}

}  // namespace zarn::platform::terminal
