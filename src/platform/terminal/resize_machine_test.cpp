#include "platform/terminal/resize_machine.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zarn::platform::terminal {
namespace {

using namespace std::chrono_literals;
using MonoTime = ResizeMachine::MonoTime;

// The input box as drawn on 100x30, on the screen's bottom rows: a status row, a rule, the input
// row with the cursor after "> hi", a rule, a footer. Rows 25 to 29; the cursor on row 27.
ViewportSnapshot box_at_100() {
  return ViewportSnapshot{{7, 100, 4, 100, 6}, Position{4, 2}, 27, 30, 0};
}

// One event of a transition table, and what the machine must say after it.
struct Told {
  ScreenSize size;
};
// The terminal's answer told of a size the system still does not tell.
struct SeenAhead {
  ScreenSize size;
  ScreenSize stale;
};
struct Wrote {};
struct Wait {
  std::chrono::milliseconds by;
};
struct Settle {
  std::optional<ScreenState> answer;
  bool final = false;
  // What the terminal told of the row wrap_check named; absent when it was not asked.
  std::optional<bool> continued = std::nullopt;
};
// The machine names the row whose wrap tells the update's arrival apart.
struct WrapCheck {
  ScreenState answer;
};
using Event = std::variant<Told, SeenAhead, Wrote, Wait, Settle, WrapCheck>;

struct Expect {
  bool pending;
  bool due;
  std::optional<ResizeMachine::Park> park{};            // for a Told
  std::optional<SettledPlace> place{};                  // for a Settle
  std::optional<int> check_rows_up{};                   // for a WrapCheck
};

struct Step {
  Event event;
  Expect expect;
};

struct Case {
  const char* name;
  TerminalKind kind;
  std::vector<Step> steps;
  ViewportSnapshot viewport = box_at_100();
};

// The same box under a banner on a fresh screen: rows 8 to 12, 17 blank rows below.
ViewportSnapshot box_under_banner() { return ViewportSnapshot{{7, 100, 4, 100, 6}, Position{4, 2}, 10, 30, 17}; }

ScreenState answer(std::uint16_t column, std::uint16_t row, ScreenSize size) { return {{column, row}, size}; }

void run(const Case& c) {
  SCOPED_TRACE(c.name);
  ResizeMachine machine(reflow_model(c.kind), {100, 30});
  // Long after the clock's start, so that no update counts as written just before.
  MonoTime now = MonoTime{} + std::chrono::hours(1);
  int number = 0;
  for (const Step& step : c.steps) {
    SCOPED_TRACE("step " + std::to_string(++number));
    std::optional<ResizeMachine::Park> park;
    std::optional<SettledPlace> place;
    std::optional<int> check;
    if (const auto* told = std::get_if<Told>(&step.event)) {
      park = machine.told(told->size, c.viewport, now);
    } else if (const auto* seen = std::get_if<SeenAhead>(&step.event)) {
      park = machine.seen_ahead(seen->size, seen->stale, c.viewport, now);
    } else if (std::holds_alternative<Wrote>(step.event)) {
      machine.wrote(now);
    } else if (const auto* wait = std::get_if<Wait>(&step.event)) {
      now += wait->by;
    } else if (const auto* wrap = std::get_if<WrapCheck>(&step.event)) {
      check = machine.wrap_check(wrap->answer);
    } else {
      const auto& settle = std::get<Settle>(step.event);
      place = machine.settle(settle.answer, c.viewport.cursor_row, now, settle.final, settle.continued);
    }
    EXPECT_EQ(machine.pending(), step.expect.pending);
    EXPECT_EQ(machine.due(now), step.expect.due);
    EXPECT_EQ(park, step.expect.park);
    EXPECT_EQ(place, step.expect.place);
    EXPECT_EQ(check, step.expect.check_rows_up);
  }
}

constexpr ScreenSize k60{60, 30};
constexpr auto kSettled = ResizeMachine::kSettling + 1ms;
constexpr auto kLateSettled = ResizeMachine::kLateSettling + 1ms;

TEST(ResizeMachine, Transitions) {
  const Case cases[] = {
      {"the same size told again changes nothing", TerminalKind::Kitty,
       {{Told{{100, 30}}, {false, false}}, {Wait{1s}, {false, false}}}},
      {"a new size waits for the settling time", TerminalKind::Kitty,
       {{Told{k60}, {true, false}},
        {Wait{ResizeMachine::kSettling - 1ms}, {true, false}},
        {Wait{2ms}, {true, true}}}},
      {"every size of a drag starts the wait again", TerminalKind::Kitty,
       {{Told{{90, 30}}, {true, false}},
        {Wait{100ms}, {true, false}},
        {Told{{80, 30}}, {true, false}},
        {Wait{100ms}, {true, false}},
        {Wait{60ms}, {true, true}}}},
      // The rules became two rows each; the cursor rose by the row the lower one grew.
      {"on its cell: the answer finds the top above the rows grown", TerminalKind::Tmux,
       {{Told{k60}, {true, false}},
        {Wait{kLateSettled}, {true, true}},
        {Settle{answer(4, 26, k60)}, {false, false, {}, SettledPlace{3, 23}}}}},
      {"without an answer the rise is worked out", TerminalKind::Kitty,
       {{Told{k60}, {true, false}},
        {Wait{kSettled}, {true, true}},
        {Settle{std::nullopt}, {false, false, {}, SettledPlace{3, 23}}}}},
      // xterm.js moves the cursor down by every row grown below it: parked at once on the
      // footer's first cell, two rows down from the input row.
      {"a terminal moving the cursor down gets it parked at the first size", TerminalKind::XtermJs,
       {{Told{k60}, {true, false, ResizeMachine::Park{2}}},
        {Told{{50, 30}}, {true, false}},
        {Wait{kSettled}, {true, true}},
        // Above the footer: Working, the upper rule's two rows, the input row, the lower rule's two.
        {Settle{answer(0, 29, {50, 30})}, {false, false, {}, SettledPlace{6, 23}}}}},
      // The upper rule's second row, two above the input row, tells whether the rules wrapped;
      // cut at 60 columns by an update that came after the reflow, each took one row, and the
      // park from the input row went down to the footer.
      {"xterm.js: the rules wrapped", TerminalKind::XtermJs,
       {{Told{k60}, {true, false, ResizeMachine::Park{2}}},
        {Wait{kSettled}, {true, true}},
        {WrapCheck{answer(0, 29, k60)}, {true, true, {}, {}, 4}},
        {Settle{answer(0, 29, k60), false, true}, {false, false, {}, SettledPlace{6, 23}}}}},
      {"xterm.js: the rules cut by an update after the reflow", TerminalKind::XtermJs,
       {{Told{k60}, {true, false, ResizeMachine::Park{2}}},
        {Wait{kSettled}, {true, true}},
        {Settle{answer(0, 29, k60), false, false}, {false, false, {}, SettledPlace{4, 25}}}}},
      {"only a terminal telling wraps is asked", TerminalKind::Kitty,
       {{Told{k60}, {true, false}}, {WrapCheck{answer(0, 29, k60)}, {true, false}}}},
      // A row shorter, xterm.js dropped the footer below the cursor: the cursor, moved down to
      // the lower rule's first row, is on the last row left.
      {"a shorter screen's dropped lines are not parked on", TerminalKind::XtermJs,
       {{Told{{99, 29}}, {true, false, ResizeMachine::Park{0}}},
        {Wait{kSettled}, {true, true}},
        {Settle{answer(0, 27, {99, 29})}, {false, false, {}, SettledPlace{4, 23}}}}},
      {"tmux waits longer", TerminalKind::Tmux,
       {{Told{k60}, {true, false}},
        {Wait{kSettled}, {true, false}},
        {Wait{ResizeMachine::kLateSettling - ResizeMachine::kSettling}, {true, true}}}},
      // tmux reflowed to a size it has not told of yet: asked again once it may have told.
      {"tmux's own size not yet told postpones", TerminalKind::Tmux,
       {{Told{k60}, {true, false}},
        {Settle{answer(4, 26, {50, 30})}, {true, false}},
        {Wait{kSettled}, {true, true}},
        {Told{{50, 30}}, {true, false}},
        {Wait{kLateSettled}, {true, true}},
        {Settle{answer(4, 26, {50, 30})}, {false, false, {}, SettledPlace{3, 23}}}}},
      // A terminal whose size and the system's disagree for good (stty cols) settles within the
      // settling time all the same.
      {"a size that never agrees still settles", TerminalKind::Tmux,
       {{Told{k60}, {true, false}},
        {Wait{kLateSettled}, {true, true}},
        {Settle{answer(4, 26, {100, 30})}, {false, false, {}, SettledPlace{3, 23}}}}},
      // kitty's rewrap carried the cursor past the input row's text and on to the footer.
      {"only tmux postpones", TerminalKind::Kitty,
       {{Told{k60}, {true, false}},
        {Wait{kSettled}, {true, true}},
        {Settle{answer(6, 29, {100, 30})}, {false, false, {}, SettledPlace{6, 23}}}}},
      // The last update reached kitty after its rewrap: the cursor is where that update left it.
      {"kitty: an update after the rewrap cut its rows", TerminalKind::Kitty,
       {{Told{k60}, {true, false}},
        {Wait{kSettled}, {true, true}},
        {Settle{answer(4, 27, k60)}, {false, false, {}, SettledPlace{2, 25}}}}},
      {"at the end the answer is taken as it is", TerminalKind::Tmux,
       {{Told{k60}, {true, false}},
        {Settle{answer(4, 26, {50, 30}), true}, {false, false, {}, SettledPlace{3, 23}}}}},
      // The update just before reached tmux after it had reflowed: its rules were cut at 60
      // columns, not wrapped, and the cursor did not rise.
      {"an update just before the resize was cut where it reached", TerminalKind::Tmux,
       {{Wrote{}, {false, false}},
        {Wait{10ms}, {false, false}},
        {Told{k60}, {true, false}},
        {Wait{kLateSettled}, {true, true}},
        {Settle{answer(4, 27, k60)}, {false, false, {}, SettledPlace{2, 25}}}}},
      {"long after the last update the same answer means wrapped rows", TerminalKind::Tmux,
       {{Wrote{}, {false, false}},
        {Wait{1s}, {false, false}},
        {Told{k60}, {true, false}},
        {Wait{kLateSettled}, {true, true}},
        {Settle{answer(4, 27, k60)}, {false, false, {}, SettledPlace{3, 24}}}}},
      // Not measured: of the places the known terminals would leave it in, the lower one.
      {"an unknown terminal erases the fewest rows", TerminalKind::Unknown,
       {{Told{k60}, {true, false}},
        {Wait{kSettled}, {true, true}},
        {Settle{answer(4, 26, k60)}, {false, false, {}, SettledPlace{3, 23}}}}},
      // kitty may leave the cursor rows below its cell; the viewport on the bottom rows ends on the
      // bottom row all the same.
      {"kitty finds a viewport on the bottom rows from the bottom", TerminalKind::Kitty,
       {{Told{k60}, {true, false}},
        {Wait{kSettled}, {true, true}},
        {Settle{answer(8, 28, k60)}, {false, false, {}, SettledPlace{5, 23}}}}},
      // The size the system still tells once the terminal's answer was ahead of it is no resize
      // back; once the system has caught up, or lagged longer than tmux ever does, it is one.
      {"a size seen ahead of the system's is a resize of its own", TerminalKind::Tmux,
       {{SeenAhead{k60, {100, 30}}, {true, false}},
        {Settle{answer(4, 26, k60), true}, {false, false, {}, SettledPlace{3, 23}}},
        {Told{{100, 30}}, {false, false}},
        {Told{k60}, {false, false}},
        {Wait{kLateSettled}, {false, false}},
        {Told{{100, 30}}, {true, false}}}},
      {"a stale size told too late is a resize back", TerminalKind::Tmux,
       {{SeenAhead{k60, {100, 30}}, {true, false}},
        {Settle{answer(4, 26, k60), true}, {false, false, {}, SettledPlace{3, 23}}},
        {Wait{kLateSettled}, {false, false}},
        {Told{{100, 30}}, {true, false}}}},
      // kitty rewrapped from the screen's top: the cursor ended on the footer, one column past
      // its text, which only the rows above keeping their eight rows explains.
      {"kitty finds a viewport above blank rows by its rewrap", TerminalKind::Kitty,
       {{Told{{96, 30}}, {true, false}},
        {Wait{kSettled}, {true, true}},
        {Settle{answer(6, 14, {96, 30})}, {false, false, {}, SettledPlace{6, 8}}}},
       box_under_banner()},
      {"an answer no rewrap explains is taken cautiously", TerminalKind::Kitty,
       {{Told{{96, 30}}, {true, false}},
        {Wait{kSettled}, {true, true}},
        {Settle{answer(0, 20, {96, 30})}, {false, false, {}, SettledPlace{3, 17}}}},
       box_under_banner()},
      {"settling with nothing under way says nothing", TerminalKind::Kitty,
       {{Settle{answer(4, 27, {100, 30})}, {false, false}}}},
  };
  for (const Case& c : cases) run(c);
}

}  // namespace
}  // namespace zarn::platform::terminal
