#include "platform/terminal/cursor_query.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/unique_fd.hpp"
#include "platform/terminal/pty_test_support.hpp"
#include "platform/terminal/raw_mode.hpp"
#include "platform/terminal/terminal_backend.hpp"
#include "platform/runtime/clock_test_support.hpp"

namespace zarn::platform::terminal {
namespace {

using namespace std::chrono_literals;
using platform::fs::UniqueFd;
using platform::runtime::MonoTime;

using test_support::open_pty;
using test_support::Pty;
using test_support::drain;

// Bytes the terminal sends reach the reader before the query looks, so that a query that waits
// no time still finds them.
void type_on(const Pty& pty, TerminalInput& input, std::string_view bytes) {
  if (bytes.empty()) return;
  ASSERT_EQ(platform::fs::write_all(pty.leader.get(), bytes), 0);
  ASSERT_TRUE(input.reader->wait_for(5s));
}

std::vector<InputEvent> events_of(const TerminalInput& input) {
  std::vector<InputEvent> events;
  for (const ArrivedEvent& arrived : input.pending) events.push_back(arrived.event);
  return events;
}

// A raw pty whose follower side is read by a reader on `clock`.
struct ReadPty {
  explicit ReadPty(const platform::runtime::Clock& clock) : pty(open_pty()) {
    EXPECT_TRUE(pty.follower.valid());
    auto entered = RawMode::enter(pty.follower.get());
    EXPECT_TRUE(entered.has_value());
    raw = std::move(*entered);
    auto reader = TerminalReader::start(pty.follower.get(), clock);
    EXPECT_TRUE(reader.has_value());
    input.reader = std::move(*reader);
  }
  ~ReadPty() { input.reader.reset(); }
  Pty pty;
  std::optional<RawMode> raw;
  TerminalInput input;
};

// One question, where the cursor is: its answer, absent when none came in time.
std::expected<std::optional<CursorPositionEvent>, TerminalError> ask_position(TerminalInput& input, int out,
                                                                              const platform::runtime::Clock& clock,
                                                                              std::chrono::milliseconds timeout) {
  auto answers = ask_terminal(input, out, "\x1b[6n", 1, clock, timeout);
  if (!answers) return std::unexpected(answers.error());
  if (answers->positions.empty()) return std::optional<CursorPositionEvent>();
  return answers->positions.front();
}

struct Case {
  const char* name;
  std::string terminal_sends;  // ahead of the query: the answer and keys typed around it
  std::chrono::milliseconds timeout;
  std::optional<CursorPositionEvent> position;
  std::vector<InputEvent> typed;
  bool parser_idle_after;
};

TEST(CursorQuery, AnswerIsTakenAndTypedKeysAreKept) {
  const Case kCases[] = {
      {"answer alone", "\x1b[12;34R\x1b[?62c", 1000ms, CursorPositionEvent{12, 34}, {}, true},
      {"keys before the answer", "ab\x1b[5;7R\x1b[?62c", 1000ms, CursorPositionEvent{5, 7}, {char_event('a'), char_event('b')}, true},
      {"key after the answer", "\x1b[3;4R\x1b[?62cx", 1000ms, CursorPositionEvent{3, 4}, {char_event('x')}, true},
      {"arrow before the answer", "\x1b[A\x1b[1;1R\x1b[?62c", 1000ms, CursorPositionEvent{1, 1}, {key_event(Key::Up)}, true},
      {"no answer in time", "hi", 0ms, std::nullopt, {char_event('h'), char_event('i')}, true},
      {"nothing at all", "", 0ms, std::nullopt, {}, true},
      {"answer cut by the time-out", "\x1b[9;", 0ms, std::nullopt, {}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    platform::runtime::ManualClock clock;
    ReadPty tty(clock);
    type_on(tty.pty, tty.input, c.terminal_sends);

    const auto asked = ask_position(tty.input, tty.pty.follower.get(), clock, c.timeout);
    ASSERT_TRUE(asked.has_value()) << asked.error().message();
    EXPECT_EQ(*asked, c.position);
    EXPECT_EQ(events_of(tty.input), c.typed);
    EXPECT_EQ(tty.input.parser.idle(), c.parser_idle_after);
    EXPECT_EQ(drain(tty.pty.leader.get()), "\x1b[6n\x1b[c");
  }
}

TEST(CursorQuery, AnAnswerCutByTheTimeOutIsFinishedByTheNextRead) {
  platform::runtime::ManualClock clock;
  ReadPty tty(clock);
  type_on(tty.pty, tty.input, "\x1b[9;");
  const auto asked = ask_position(tty.input, tty.pty.follower.get(), clock, 0ms);
  ASSERT_TRUE(asked.has_value());
  EXPECT_FALSE(*asked);
  type_on(tty.pty, tty.input, "9R");
  ASSERT_TRUE(tty.input.take());
  EXPECT_EQ(events_of(tty.input), (std::vector<InputEvent>{CursorPositionEvent{9, 9}}));
}

// Keys typed while the answer is awaited keep the instant they came, for the paste detector.
TEST(CursorQuery, KeysTypedMeanwhileKeepWhenTheyCame) {
  platform::runtime::ManualClock clock;
  ReadPty tty(clock);
  const MonoTime t0 = clock.now_monotonic();
  type_on(tty.pty, tty.input, "a");
  ASSERT_TRUE(tty.input.take());
  clock.advance(200ms);
  type_on(tty.pty, tty.input, "b\x1b[2;2R\x1b[?62c");
  const auto asked = ask_position(tty.input, tty.pty.follower.get(), clock, 1000ms);
  ASSERT_TRUE(asked.has_value());
  EXPECT_EQ(*asked, (CursorPositionEvent{2, 2}));
  EXPECT_EQ(std::vector<ArrivedEvent>(tty.input.pending.begin(), tty.input.pending.end()),
            (std::vector<ArrivedEvent>{{char_event('a'), t0}, {char_event('b'), t0 + 200ms}}));
}

// The inline terminal asks through its backend: "xy" typed around the answers waits in the
// shared input for the main loop, the 1-based cursor becomes a 0-based position and the far
// corner a size.
TEST(FdBackend, KeepsWhatWasTypedAroundTheLocateAnswers) {
  ReadPty tty(platform::runtime::system_clock());
  type_on(tty.pty, tty.input, "x\x1b[30;1R\x1b[40;100R\x1b[?62cy");
  FdBackend backend(tty.pty.follower.get(), tty.input);
  const auto located = backend.locate("then");
  ASSERT_TRUE(located.has_value()) << located.error().message();
  EXPECT_EQ(*located, (ScreenState{{0, 29}, {100, 40}}));
  EXPECT_EQ(events_of(tty.input), (std::vector<InputEvent>{char_event('x'), char_event('y')}));
  EXPECT_EQ(drain(tty.pty.leader.get()), "\x1b[6n\x1b" "7\x1b[9999;9999H\x1b[6n\x1b" "8then\x1b[c");

  // One answer of the two does not tell where the cursor is on what screen.
  type_on(tty.pty, tty.input, "z\x1b[2;2R");
  FdBackend impatient(tty.pty.follower.get(), tty.input, 0ms);
  const auto unanswered = impatient.locate("");
  ASSERT_FALSE(unanswered.has_value());
  EXPECT_EQ(unanswered.error().error_number(), ETIMEDOUT);
  EXPECT_EQ(tty.input.pending.size(), 3u);
}

// An update's check is answered in a round of its own: its positions go to the check, not among
// the keys, and a question after it still takes only its own answers. A check given up on has its
// late answers dropped as any late answer is.
TEST(FdBackend, UpdateChecksAreAnsweredApartFromKeysAndQuestions) {
  ReadPty tty(platform::runtime::system_clock());
  FdBackend backend(tty.pty.follower.get(), tty.input, 5s);
  std::string update;
  const auto first = backend.append_update_check(update);
  const auto second = backend.append_update_check(update);
  ASSERT_TRUE(first && second);
  const std::string check = "\x1b[6n\x1b" "7\x1b[9999;9999H\x1b[6n\x1b" "8\x1b[c";
  EXPECT_EQ(update, check + check);

  type_on(tty.pty, tty.input, "x\x1b[5;3R\x1b[30;100R\x1b[?62cy\x1b[6;3R");
  EXPECT_EQ(backend.take_update_checks(), (std::vector<CheckedUpdate>{{*first, {{2, 4}, {100, 30}}}}));
  type_on(tty.pty, tty.input, "\x1b[30;90R\x1b[?62c");
  EXPECT_EQ(backend.take_update_checks(), (std::vector<CheckedUpdate>{{*second, {{2, 5}, {90, 30}}}}));
  EXPECT_EQ(events_of(tty.input), (std::vector<InputEvent>{char_event('x'), char_event('y')}));

  std::string later;
  ASSERT_TRUE(backend.append_update_check(later));
  backend.forget_update_checks();
  type_on(tty.pty, tty.input, "\x1b[1;1R\x1b[30;100R\x1b[?62c\x1b[7;7R\x1b[30;100R\x1b[?62c");
  const auto located = backend.locate("");
  ASSERT_TRUE(located.has_value()) << located.error().message();
  EXPECT_EQ(*located, (ScreenState{{6, 6}, {100, 30}}));
  EXPECT_TRUE(backend.take_update_checks().empty());
}

TEST(CursorQuery, FailsWhenTheQueryCannotBeWritten) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  platform::runtime::ManualClock clock;
  TerminalInput input;
  // Written to the read end of a pipe: EBADF.
  const auto asked = ask_position(input, read_end.get(), clock, 0ms);
  ASSERT_FALSE(asked.has_value());
  EXPECT_EQ(asked.error().error_number(), EBADF);
}


// A question whose answer came after its time-out: the answer, and its fence, are the earlier
// question's and are dropped; the next question takes only its own, and asking goes on.
TEST(CursorQuery, ALateAnswerIsDroppedByItsFence) {
  platform::runtime::ManualClock clock;
  ReadPty tty(clock);
  const auto first = ask_position(tty.input, tty.pty.follower.get(), clock, 0ms);
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(*first);
  type_on(tty.pty, tty.input, "\x1b[7;7R\x1b[?62ca\x1b[8;8R\x1b[?62c");
  const auto second = ask_position(tty.input, tty.pty.follower.get(), clock, 1000ms);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, (CursorPositionEvent{8, 8}));
  EXPECT_EQ(events_of(tty.input), (std::vector<InputEvent>{char_event('a')}));
  EXPECT_TRUE(tty.input.fences_answered);
}

// The first look asks what the terminal is with the same write; a terminal that says nothing of
// itself is known as such once the fence is answered, without waiting out the time.
TEST(FdBackend, IdentifyTakesTheTerminalsReportsBeforeTheFence) {
  struct Case {
    const char* name;
    std::string terminal_sends;
    TerminalIdentity identity;
  };
  const Case cases[] = {
      {"tmux", "\x1b[5;1R\x1b[30;100R\x1bP>|tmux 3.3a\x1b\\\x1b[>84;0;0c\x1b[?1;2c",
       {.version = "tmux 3.3a", .secondary = "84;0;0", .answers = true}},
      {"no version report", "\x1b[5;1R\x1b[30;100R\x1b[>0;276;0c\x1b[?1;2c",
       {.version = "", .secondary = "0;276;0", .answers = true}},
      {"positions and the fence only", "\x1b[5;1R\x1b[30;100R\x1b[?62c", {.version = "", .secondary = "", .answers = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadPty tty(platform::runtime::system_clock());
    type_on(tty.pty, tty.input, c.terminal_sends);
    FdBackend backend(tty.pty.follower.get(), tty.input, 5s);
    const auto look = backend.identify();
    ASSERT_TRUE(look.has_value()) << look.error().message();
    EXPECT_EQ(look->state, (ScreenState{{0, 4}, {100, 30}}));
    EXPECT_EQ(look->identity, c.identity);
    EXPECT_TRUE(tty.input.pending.empty());
    EXPECT_EQ(drain(tty.pty.leader.get()),
              "\x1b[6n\x1b" "7\x1b[9999;9999H\x1b[6n\x1b" "8\x1b[>0q\x1b[>c\x1b[c");
  }
}

// A terminal that answers where the cursor is but not the fence is asked without it from then on.
TEST(CursorQuery, ATerminalThatDoesNotAnswerTheFenceIsAskedWithoutIt) {
  platform::runtime::ManualClock clock;
  ReadPty tty(clock);
  type_on(tty.pty, tty.input, "\x1b[3;3R");
  const auto first = ask_position(tty.input, tty.pty.follower.get(), clock, 0ms);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, (CursorPositionEvent{3, 3}));
  EXPECT_FALSE(tty.input.fences_answered);
  type_on(tty.pty, tty.input, "\x1b[4;4R");
  const auto second = ask_position(tty.input, tty.pty.follower.get(), clock, 1000ms);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, (CursorPositionEvent{4, 4}));
  EXPECT_EQ(drain(tty.pty.leader.get()), "\x1b[6n\x1b[c\x1b[6n");
}

}  // namespace
}  // namespace zarn::platform::terminal
