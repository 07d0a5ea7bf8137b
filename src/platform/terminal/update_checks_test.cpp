#include "platform/terminal/update_checks.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <optional>
#include <vector>

#include "platform/terminal/terminal_kind.hpp"

namespace zarn::platform::terminal {
namespace {

constexpr ScreenSize kWide{100, 30};
constexpr ScreenSize kNarrow{90, 30};

// The input box on the bottom rows of 100x30 as the session draws it while an answer streams:
// the status row, a rule, the input row with the cursor after "› ", a rule, the footer. Rows 25
// to 29, the cursor on row 27.
ViewportSnapshot streaming_box() { return ViewportSnapshot{{42, 100, 2, 100, 71}, Position{2, 2}, 27, 30, 0}; }

CheckedDraft draft(std::uint64_t check, bool erases, std::optional<ScreenState> answer,
                   const std::vector<std::size_t>& lines = {}) {
  return CheckedDraft{.check = check,
                      .drawn_for = kWide,
                      .before = streaming_box(),
                      .gap = 0,
                      .erases = erases,
                      .continues_line = false,
                      .lines = static_cast<int>(lines.size()),
                      .widest_line = lines.empty() ? 0 : *std::max_element(lines.begin(), lines.end()),
                      .answer = answer};
}

ScreenState at(std::uint16_t x, std::uint16_t y, ScreenSize size = kNarrow) { return {{x, y}, size}; }

struct Case {
  const char* name;
  TerminalKind kind;
  std::vector<CheckedDraft> drafts;
  std::optional<LeftBehind> expected;
};

// Each case: the updates since the last one known to have reached the terminal at its own size,
// then the settle at 90 columns.
TEST(UpdateChecks, FindTheRowsAnUpdateReachedAfterTheReflowLeftBehind) {
  auto continuing = draft(3, true, at(2, 27), {30});
  continuing.continues_line = true;
  auto two_sizes = draft(4, false, at(2, 27, ScreenSize{80, 30}));
  const Case cases[] = {
      // Measured in kitty: the cursor went to the footer's row; the update moved up two rows from
      // there and erased, leaving the status row, both rows of the rule and the input row.
      {"kitty, an insert after the rewrap", TerminalKind::Kitty,
       {draft(1, true, at(4, 29), {30}), draft(2, false, at(2, 27)), draft(3, true, at(2, 27), {30, 30})},
       LeftBehind{4, 3}},
      // xterm.js keeps the cursor's row on a full screen while the top goes into the scrollback:
      // the status row and the rule's first row stay.
      {"xterm.js, an insert after the reflow", TerminalKind::XtermJs, {draft(1, true, at(2, 27), {30})},
       LeftBehind{2, 1}},
      // A frame reached it first; the insert after it started where the frame left the cursor.
      {"xterm.js, a frame and then an insert", TerminalKind::XtermJs,
       {draft(1, false, at(2, 27)), draft(2, true, at(2, 27), {30})}, LeftBehind{2, 1}},
      // tmux keeps the cursor on its cell: the rule below it grew, so it rose a row.
      {"tmux, an insert after the reflow", TerminalKind::Tmux, {draft(1, true, at(2, 26), {30})}, LeftBehind{1, 1}},
      {"every update at its own size", TerminalKind::Kitty, {draft(1, true, at(2, 27, kWide), {30})}, std::nullopt},
      {"only frames after the reflow", TerminalKind::Kitty, {draft(1, false, at(4, 29)), draft(2, false, at(2, 27))},
       std::nullopt},
      {"xterm.js, the cursor not where the reflow leaves it", TerminalKind::XtermJs,
       {draft(1, true, at(2, 28), {30})}, std::nullopt},
      {"an unanswered update before", TerminalKind::Kitty,
       {draft(1, false, std::nullopt), draft(2, true, at(4, 29), {30})}, std::nullopt},
      {"a line continued after the open one", TerminalKind::Kitty, {draft(1, true, at(4, 29), {30}), continuing},
       std::nullopt},
      {"a line wider than the new screen", TerminalKind::Kitty, {draft(1, true, at(4, 29), {95})}, std::nullopt},
      {"a second width before the settle", TerminalKind::Kitty, {draft(1, true, at(4, 29), {30}), two_sizes},
       std::nullopt},
      {"a terminal nobody knows", TerminalKind::Unknown, {draft(1, true, at(4, 29), {30})}, std::nullopt},
  };
  // Drawn for 90 and reached at 100: a wider screen grows no row, wherever the cursor went.
  auto widened = draft(1, true, at(2, 29, kWide), {30});
  widened.drawn_for = kNarrow;
  {
    const ResizeMachine machine(reflow_model(TerminalKind::Kitty), kWide);
    UpdateChecks checks;
    checks.add(widened);
    EXPECT_EQ(checks.left_behind(machine, kWide), std::nullopt);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ResizeMachine machine(reflow_model(c.kind), kNarrow);
    UpdateChecks checks;
    for (const CheckedDraft& d : c.drafts) checks.add(d);
    EXPECT_EQ(checks.left_behind(machine, kNarrow), c.expected);
  }
}

// The cursor as the terminal reached the first update after its reflow tells where the reflow
// left it only while frames alone went out since: an insert moves it to rows of its own.
TEST(UpdateChecks, TellWhereTheReflowLeftTheCursorWhileOnlyFramesFollowed) {
  struct Reached {
    const char* name;
    std::vector<CheckedDraft> drafts;
    std::optional<ScreenState> expected;
  };
  const Reached cases[] = {
      {"frames after the reflow", {draft(1, false, at(2, 27, kWide)), draft(2, false, at(5, 29)),
                                   draft(3, false, at(4, 29))}, at(5, 29)},
      {"an insert after them", {draft(1, false, at(5, 29)), draft(2, true, at(4, 29), {30})}, std::nullopt},
      {"an unanswered update before", {draft(1, false, std::nullopt), draft(2, false, at(5, 29))}, std::nullopt},
      {"a second width since", {draft(1, false, at(5, 29)), draft(2, false, at(4, 29, ScreenSize{80, 30}))},
       std::nullopt},
      {"every update at its own size", {draft(1, false, at(4, 27, kWide))}, std::nullopt},
  };
  for (const Reached& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateChecks checks;
    for (const CheckedDraft& d : c.drafts) checks.add(d);
    EXPECT_EQ(checks.reached_after_reflow(kNarrow), c.expected);
  }
}

// Updates answered at their own size are dropped as the answers come; one that never is leaves
// the log unable to tell once it has dropped it for room.
TEST(UpdateChecks, KeepOnlyWhatMayHaveComeAfterAReflow) {
  const ResizeMachine machine(reflow_model(TerminalKind::Kitty), kNarrow);
  UpdateChecks checks;
  checks.add(draft(1, true, std::nullopt, {30}));
  checks.add(draft(2, true, std::nullopt, {30}));
  checks.answered({{1, at(2, 27, kWide)}});
  EXPECT_EQ(checks.kept(), 1u);
  checks.answered({{2, at(4, 29)}});
  EXPECT_EQ(checks.left_behind(machine, kNarrow), (LeftBehind{4, 1}));

  checks.clear();
  for (std::uint64_t check = 0; check <= UpdateChecks::kMostKept; ++check) checks.add(draft(check, true, std::nullopt));
  checks.add(draft(UpdateChecks::kMostKept + 1, true, at(4, 29), {30}));
  EXPECT_EQ(checks.left_behind(machine, kNarrow), std::nullopt);
}

}  // namespace
}  // namespace zarn::platform::terminal
