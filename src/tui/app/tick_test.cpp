#include "tui/app/tick.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/runtime/notify.hpp"
#include "platform/runtime/oneshot.hpp"
#include "tui/app/app_test_support.hpp"
#include "tui/app/draw.hpp"
#include "tui/app/event_loop.hpp"
#include "tui/app/keys.hpp"

namespace zarn::tui::app {
namespace {

using namespace std::chrono_literals;
using core::ApprovalAnswer;
using platform::terminal::char_event;
using ::testing::HasSubstr;
using ::testing::Not;

// A consent request shown at `now`, as the agent arm shows one; its answer arrives in the receiver.
core::ApprovalAnswerReceiver show_request(App& app, MonoTime now) {
  auto [responder, receiver] = platform::runtime::make_oneshot<ApprovalAnswer>();
  const core::ApprovalRequest request{.tool_name = "deploy", .label = "deploy", .arguments = "{}", .scope = "deploy",
                                      .reason = std::nullopt, .responder = {}, .allow_always = true,
                                      .parsed = core::parse_call_arguments("{}")};
  app.approval = show_approval(approval_call(request), std::move(responder), now);
  return std::move(receiver);
}

std::optional<ApprovalAnswer> received(core::ApprovalAnswerReceiver& receiver) {
  auto answer = receiver.try_recv();
  return answer ? std::optional(*answer) : std::nullopt;
}

// What the timed work looks at, to tell that a draw left it alone.
struct TimedState {
  std::string text;
  bool burst_pending;
  std::optional<std::string> notice;
  bool prompt_shown;
  std::optional<MonoTime> held_until;

  explicit TimedState(const App& app)
      : text(app.input.textarea.text()),
        burst_pending(app.input.paste_burst.pending()),
        notice(app.quit_notice.text()),
        prompt_shown(app.approval.has_value()),
        held_until(held_approval_due(app)) {}
  friend bool operator==(const TimedState&, const TimedState&) = default;
};

class TickTest : public ::testing::Test, protected test_support::SessionFixture {
 protected:
  TickTest() { open(); }

  MonoTime now() { return clock().now_monotonic(); }
  // A draw with everything due shows the App as it is and settles nothing.
  void expect_draw_changes_nothing() {
    const TimedState before(app());
    ASSERT_TRUE(draw_app(app(), terminal()));
    EXPECT_EQ(TimedState(app()), before);
  }
};

// Typed under a consent prompt: a burst that has gone quiet, then an answer held to see whether
// it stands alone; meanwhile the Ctrl+C notice runs out. Each tick settles what is due, in that
// order, and names the next deadline; the draws between them change nothing.
TEST_F(TickTest, SettlesTheBurstTheNoticeAndTheHeldAnswerInTurn) {
  auto answer = show_request(app(), now());
  clock().advance(500ms);
  type_fast("hello");  // typing, not an answer: the burst detector collects it
  ASSERT_TRUE(app().input.paste_burst.pending());
  clock().advance(400ms);
  press_now(char_event(U'y'));  // alone: held, and the burst is left as it was
  const MonoTime answer_due = now() + kHoldAnswer;
  ASSERT_EQ(held_approval_due(app()), answer_due);
  // As a Ctrl+C just before the prompt leaves it; keys typed under the prompt would clear it.
  ASSERT_FALSE(app().quit_notice.press(now() - 800ms));
  const MonoTime notice_due = now() - 800ms + kQuitWindow;
  (void)screen();

  ASSERT_NO_FATAL_FAILURE(expect_draw_changes_nothing());
  EXPECT_EQ(tick(app(), now()), notice_due);
  EXPECT_EQ(app().input.textarea.text(), "hello") << "the quiet burst went in first";
  EXPECT_TRUE(app().quit_notice.text());
  EXPECT_TRUE(app().approval);

  clock().advance(notice_due - now());
  ASSERT_NO_FATAL_FAILURE(expect_draw_changes_nothing());
  EXPECT_EQ(tick(app(), now()), answer_due);
  EXPECT_FALSE(app().quit_notice.text()) << "the notice went next";
  EXPECT_TRUE(app().approval);
  EXPECT_EQ(received(answer), std::nullopt);

  clock().advance(answer_due - now() - 1ns);
  EXPECT_EQ(tick(app(), now()), answer_due) << "not a moment early";
  clock().advance(1ns);
  ASSERT_NO_FATAL_FAILURE(expect_draw_changes_nothing());
  EXPECT_EQ(tick(app(), now()), std::nullopt) << "nothing is left to wait for";
  EXPECT_FALSE(app().approval) << "the held answer acted last";
  EXPECT_EQ(received(answer), ApprovalAnswer::Approve);
  EXPECT_THAT(screen(), HasSubstr("  ✓ Approved"));
  EXPECT_EQ(app().input.textarea.text(), "hello") << "the typing stays for the editor";
}

// Streamed lines leave the queue on the commit tick's beat, which starts at the first tick; the
// beat is the deadline while lines wait, and there is none once the queue is empty and no agent
// works.
TEST_F(TickTest, TheCommitTickRunsOnItsBeat) {
  const MonoTime start = now();
  EXPECT_EQ(tick(app(), start), std::nullopt) << "off: no beat to wake for";
  app().live.pace.commit_tick_active = true;
  for (const char* text : {"one", "two"}) app().live.stream_queue.push_back({render::StyledLine{}.push(text), start});
  clock().advance(kCommitInterval / 2);
  EXPECT_EQ(tick(app(), now()), start + kCommitInterval);
  EXPECT_EQ(app().live.stream_queue.size(), 1u) << "switched on between two beats: a line at once";
  EXPECT_EQ(tick(app(), now()), start + kCommitInterval);
  EXPECT_EQ(app().live.stream_queue.size(), 1u) << "then the next beat";
  clock().advance(kCommitInterval / 2);
  EXPECT_EQ(tick(app(), now()), std::nullopt);
  EXPECT_TRUE(app().live.stream_queue.empty());
  EXPECT_FALSE(app().live.pace.commit_tick_active);
  EXPECT_THAT(screen(), ::testing::AllOf(HasSubstr("one\n"), HasSubstr("two\n")));
}

// The loop's own step over a pipe for the terminal and a recording screen, on the manual clock:
// the keys the reader brought are handled in the step, each as it arrived, the wait ends at the
// tick's deadline once the clock has reached it, and a frame is drawn after the tick, so it shows
// what the tick settled.
class LoopStepTest : public TickTest {
 protected:
  LoopStepTest() {
    EXPECT_EQ(::pipe(pipe_), 0);
    auto reader = platform::terminal::TerminalReader::start(pipe_[0], clock());
    EXPECT_TRUE(reader.has_value());
    input_.reader = std::move(*reader);
    auto created = platform::runtime::Notify::create();
    EXPECT_TRUE(created.has_value());
    draw_ = std::make_shared<platform::runtime::Notify>(std::move(*created));
    io_ = std::make_unique<LoopIo>(LoopIo{.input = input_, .resize_fd = -1, .consume_resize = {}, .version = "test"});
    loop_ = std::make_unique<EventLoop>(app(), terminal(), *io_, draw_);
  }
  ~LoopStepTest() override {
    loop_.reset();
    input_.reader.reset();
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }

  // The bytes as the terminal delivers them: the reader has them before the next step looks.
  void send(std::string_view bytes) {
    ASSERT_EQ(::write(pipe_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ASSERT_TRUE(input_.reader->wait_for(5s));
  }
  // As the terminal delivers keys while the loop is away: each write read and stamped at the
  // clock's instant, `gap` apart, and none handled yet.
  void type_away(std::string_view text, std::chrono::nanoseconds gap) {
    for (const char c : text) send_away(std::string_view(&c, 1), gap);
  }
  void send_away(std::string_view bytes, std::chrono::nanoseconds then = {}) {
    send(bytes);
    ASSERT_TRUE(input_.reader->wait_for(5s, ++reads_away_)) << "read, as a read of its own";
    clock().advance(then);
  }
  void step(int times = 1) {
    for (int i = 0; i < times; ++i) {
      auto going_on = loop_->step();
      ASSERT_TRUE(going_on.has_value());
      ASSERT_TRUE(*going_on);
    }
  }
  // The step after the frame scheduler released a frame.
  void step_with_frame() {
    draw_->notify();
    step();
  }

  int pipe_[2] = {-1, -1};
  std::size_t reads_away_ = 0;  // reads the loop has not taken
  platform::terminal::TerminalInput input_;
  std::shared_ptr<platform::runtime::Notify> draw_;
  std::unique_ptr<LoopIo> io_;
  std::unique_ptr<EventLoop> loop_;
};

TEST_F(LoopStepTest, EachStepTicksBeforeItDraws) {
  send("hello");  // one read: five keys at one instant, a paste by their timing
  step();
  EXPECT_EQ(app().input.textarea.text(), "");
  step_with_frame();
  EXPECT_THAT(screen(), Not(HasSubstr("hello"))) << "no frame while the burst is pending";

  clock().advance(kBurstFastGap + 1ns);
  step_with_frame();
  EXPECT_EQ(app().input.textarea.text(), "hello");
  EXPECT_THAT(screen(), HasSubstr("› hello")) << "the frame of the step that settled it shows it";

  send("\x03");
  step_with_frame();
  EXPECT_THAT(screen(), HasSubstr(std::string(kQuitNotice)));
  clock().advance(kQuitWindow);
  step();  // no input and no frame: the wait ends at the notice's deadline
  EXPECT_FALSE(app().quit_notice.text());

  auto answer = show_request(app(), now());
  clock().advance(500ms);
  send("y");
  step();
  EXPECT_TRUE(app().approval) << "held";
  clock().advance(kHoldAnswer);
  step();  // woken by the held answer's deadline
  EXPECT_FALSE(app().approval);
  EXPECT_EQ(received(answer), ApprovalAnswer::Approve);
  EXPECT_THAT(screen(), HasSubstr("  ✓ Approved")) << "the step wrote the answer's line";
}

// Keys the terminal delivered while the loop was away (a long start, a replay, an unanswered
// cursor query) go by when they came: typed apart, they act as typed, and "/exit" then quits; a
// paste that came in one read stays one paste, its line breaks in the editor and nothing sent;
// text that came at once with its Enter a person's moment later is sent by that Enter.
TEST_F(LoopStepTest, KeysThatQueuedWhileTheLoopWasAwayGoByWhenTheyCame) {
  const struct {
    const char* name;
    std::string_view first;
    std::chrono::milliseconds gap;  // between the keys of `first`
    std::string_view then;          // 300 ms after `first`, when not empty
    bool quits;
    std::string_view editor;
  } cases[] = {
      {"typed apart", "/exit\r", 60ms, "", true, ""},
      {"pasted in one write", "@alice first line\rsecond line\r", 0ms, "", false, "@alice first line\nsecond line\n"},
      {"pasted, Enter a moment later", "/exit", 0ms, "\r", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app().should_quit = false;
    app().input.reset();
    reads_away_ = 0;
    if (c.gap == 0ms) {
      send_away(c.first);
    } else {
      type_away(c.first, c.gap);
    }
    if (!c.then.empty()) {
      clock().advance(300ms);
      send_away(c.then);
    }
    clock().advance(2s);  // the loop comes back
    for (int i = 0; i < 5 && !app().should_quit &&
                    (i == 0 || !input_.pending.empty() || app().input.paste_burst.pending());
         ++i) {
      auto going_on = loop_->step();
      ASSERT_TRUE(going_on.has_value());
      clock().advance(1ms);
    }
    EXPECT_EQ(app().should_quit, c.quits);
    EXPECT_EQ(app().input.textarea.text(), c.editor);
  }
}

// More keys than a step handles, all come at once while the loop was away: the step's tick goes by
// the next key still waiting, not by the clock, so the burst is not cut where the step ended.
TEST_F(LoopStepTest, APasteLongerThanAStepHandlesStaysOnePaste) {
  const std::string paste(5000, 'p');
  send_away(paste, 2s);
  for (int i = 0; i < 4 && (i == 0 || !input_.pending.empty() || app().input.paste_burst.pending()); ++i) {
    step();
    clock().advance(1ms);
  }
  EXPECT_EQ(app().input.textarea.text(), "[Pasted text #1 (5000 chars)]");
}

}  // namespace
}  // namespace zarn::tui::app
