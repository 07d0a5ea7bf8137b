#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "platform/terminal/resize_machine.hpp"
#include "platform/terminal/terminal_backend.hpp"

namespace zarn::platform::terminal {

// One update as it went out, with its check (terminal_backend.hpp).
struct CheckedDraft {
  std::optional<std::uint64_t> check;  // absent until the check goes out with the update
  ScreenSize drawn_for;
  ViewportSnapshot before;      // the viewport as the update found it
  int gap = 0;                  // blank rows between the transcript's end and the viewport, before it
  bool erases = false;          // it moves to the viewport's top and erases from there down
  bool continues_line = false;  // its first line goes on after the open line above
  int lines = 0;                // the lines it wrote above the viewport
  std::size_t widest_line = 0;  // the columns the widest of them takes
  std::optional<ScreenState> answer;
};

// Rows an update left behind: `count` rows of the reflowed viewport, then `lines_below` rows of
// lines written after them, down to the viewport's top.
struct LeftBehind {
  int count = 0;
  int lines_below = 0;
  bool operator==(const LeftBehind&) const = default;
};

// A terminal can reflow its screen for a size the program has not heard of yet, and then reach
// updates drawn for the old one. Such an update starts from where the reflow left the cursor and
// moves up to the viewport's top by the rows it counted for the old width; the rows the reflow
// grew above that start stay behind, a copy of the viewport's first rows above the lines it
// writes. Each update's check tells the size the terminal had when it reached it: the log keeps
// the updates not yet known to have reached it at their own size and, once the resize has
// settled, finds those rows.
//
//   log.add(draft);                      // as the update goes out
//   log.answered(backend.take_update_checks());
//   if (auto rows = log.left_behind(machine, told)) ...;  // once settled, before its erase
class UpdateChecks {
 public:
  static constexpr std::size_t kMostKept = 256;

  void add(CheckedDraft draft);
  void answered(const std::vector<CheckedUpdate>& answers);
  // The rows left behind on a screen of `size`, the one resize since the updates were drawn;
  // absent when none were, or where the log cannot tell for sure.
  std::optional<LeftBehind> left_behind(const ResizeMachine& machine, ScreenSize size) const;
  // Where the cursor stood as the terminal, reflowed for `size`, reached the first update after
  // its reflow, when that update and all after it were frames: a frame writes cells in place and
  // leaves the cursor on the row it found it, so that row is still the one the reflow left.
  std::optional<ScreenState> reached_after_reflow(ScreenSize size) const;
  void clear();
  std::size_t kept() const { return drafts_.size(); }

 private:
  // The first update the terminal reached at a size other than its own, every one before it
  // answered; the end when there is none or the log cannot tell.
  std::deque<CheckedDraft>::const_iterator first_reflowed() const;

  std::deque<CheckedDraft> drafts_;
  // Drafts went unanswered past kMostKept: what came before the ones kept is not known.
  bool incomplete_ = false;
};

}  // namespace zarn::platform::terminal
