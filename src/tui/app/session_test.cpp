/*
 * Runs a chat session in the terminal from key presses to what is drawn and saved, with scripted
 * agents in place of real ones. A test seats its agents and changes settings first, then calls
 * open(), types and presses keys, and lets the work finish with run_until_idle(). After that it
 * compares the screen text, the session file read back from disk, or the state of the App. Time
 * comes from a clock that the tests advance by hand, so limits such as the one-second quit window
 * are checked to the millisecond without sleeping. The later tests skip the keyboard and work on
 * the transcript queue, its flush and the viewport height directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stop_token>

#include "core/persistence/store.hpp"
#include "core/persistence/store_test_support.hpp"
#include "platform/runtime/notify.hpp"
#include "platform/terminal/frame_scheduler.hpp"
#include "tui/app/agent_events.hpp"
#include "tui/app/app_test_support.hpp"
#include "tui/app/draw_test_support.hpp"
#include "tui/app/keys.hpp"
#include "tui/app/submit.hpp"
#include "tui/app/tick.hpp"
#include "tui/app/widgets/transcript.hpp"
#include "tui/app/widgets/transcript_test_support.hpp"

namespace zarn::tui::app {
namespace {

using namespace std::chrono_literals;
using platform::terminal::char_event;
using platform::terminal::Key;
using platform::terminal::key_event;
using platform::terminal::Modifier;
using test_support::says;
using test_support::SessionFixture;
using ::testing::HasSubstr;

// Inherits the fixture so that a test body can call open(), seat() or screen() unqualified. Tests
// that need a fresh session for each case build their own SessionFixture in a loop instead and
// leave the inherited one unopened.
class SessionTest : public ::testing::Test, protected SessionFixture {
 protected:
  void enter() { press(Key::Enter); }
  void ctrl_c() { press(char_event(U'c', Modifier::Ctrl)); }

  // Reads the conversation back from disk as role:agent:addressee:content, with "-" for a missing
  // name, so a line typed for alice gives "user:-:alice:hi there" and her reply
  // "assistant:alice:-:hello from alice".
  std::vector<std::string> saved() {
    // Without this wait the file could be read before the last exchange has reached it.
    app().meeting->wait_for_saves();
    auto file = core::persistence::load_session(app().meeting->sessions_dir(), app().meeting->session_id());
    EXPECT_TRUE(file.has_value());
    std::vector<std::string> out;
    // A fatal ASSERT cannot be used in a function that returns a value, so the failed load is
    // recorded above and an empty list goes back.
    if (!file) return out;
    for (const auto& entry : file->messages) {
      out.push_back(entry.role + ":" + entry.agent_name.value_or("-") + ":" + entry.addressee.value_or("-") + ":" +
                    entry.content);
    }
    return out;
  }
};

TEST_F(SessionTest, CtrlCTwiceWithinASecondQuits) {
  open();
  ctrl_c();
  EXPECT_EQ(app().quit_notice.text(), std::string(kQuitNotice));
  // 900 ms is still inside the window that the first press opened, so the next press quits.
  clock().advance(900ms);
  ctrl_c();
  EXPECT_TRUE(app().should_quit);
}

TEST_F(SessionTest, CtrlCPressesTooFarApartOrWithAKeyBetweenDoNotQuit) {
  open();
  ctrl_c();
  clock().advance(1100ms);
  // At 1100 ms the first press has lapsed, so this one counts as a new first press: it shows the
  // notice again and does not quit.
  ctrl_c();
  EXPECT_FALSE(app().should_quit);
  EXPECT_EQ(app().quit_notice.text(), std::string(kQuitNotice));

  // Two seconds let the notice of the previous press lapse, so the next Ctrl+C starts a new pair
  // and the letter after it is what breaks that pair.
  clock().advance(2s);
  ctrl_c();
  type("x");
  EXPECT_FALSE(app().quit_notice.text());
  // The letter took the notice away, so this press only arms the quit again. The shifted press
  // below, at the same clock time, completes the pair.
  ctrl_c();
  EXPECT_FALSE(app().should_quit);
  // Ctrl+Shift+C counts too.
  handle_key(app(), char_event(U'C', Modifier::Ctrl | Modifier::Shift));
  EXPECT_TRUE(app().should_quit);
}

TEST_F(SessionTest, TheNoticeExpiresAtTheFirstTickASecondLater) {
  open();
  ctrl_c();
  clock().advance(999ms);
  // With 999 ms gone, one millisecond of the notice is left, and tick() has to return that moment.
  // A later deadline would leave the notice standing after its time.
  EXPECT_EQ(tick(app(), clock().now_monotonic()), clock().now_monotonic() + 1ms) << "the expiry is the next deadline";
  ASSERT_TRUE(draw_app(app(), terminal()));
  EXPECT_THAT(screen(), HasSubstr("Press Ctrl+C again to quit"));
  clock().advance(1ms);
  tick(app(), clock().now_monotonic());
  ASSERT_TRUE(draw_app(app(), terminal()));
  // At exactly 1000 ms the tick has cleared the notice, and the next draw shows the usual footer
  // in its place.
  EXPECT_FALSE(app().quit_notice.text());
  EXPECT_THAT(screen(), HasSubstr("suggest"));
}

// Pins the edge of the window: 999 ms between presses quits and 1000 ms does not. In the case of
// 0, 1100 and 100 ms, the second press comes too late but opens a window of its own, which the
// third press hits.
TEST_F(SessionTest, CtrlCQuitsOnlyWhenPressedAgainWithinASecond) {
  struct Press {
    std::chrono::milliseconds after;  // since the press before
    bool ctrl_c = true;               // else a letter
  };
  struct Case {
    const char* name;
    std::vector<Press> presses;
    bool quits;
  };
  const Case cases[] = {
      {"at once", {{0ms}, {0ms}}, true},
      {"0.9 s apart", {{0ms}, {900ms}}, true},
      {"just under a second", {{0ms}, {999ms}}, true},
      {"a whole second apart", {{0ms}, {1000ms}}, false},
      {"1.1 s apart", {{0ms}, {1100ms}}, false},
      {"1.1 s apart, then at once", {{0ms}, {1100ms}, {100ms}}, true},
      {"a letter between", {{0ms}, {100ms, false}, {100ms}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new session for each case, since a notice or a quit left over from the case before would
    // decide the next one.
    SessionFixture session;
    session.open();
    for (const Press& p : c.presses) {
      session.clock().advance(p.after);
      session.press_now(p.ctrl_c ? char_event(U'c', Modifier::Ctrl) : char_event(U'x'));
    }
    EXPECT_EQ(session.app().should_quit, c.quits);
    if (!c.quits) {
      // Where the session goes on, the notice must be up exactly when the last press was Ctrl+C,
      // because such a press has armed the quit anew.
      EXPECT_EQ(session.app().quit_notice.text().has_value(), c.presses.back().ctrl_c);
    }
  }
}

// The key asks for its frame now, and the tick that expires the notice for another: the
// session's frame scheduler gives both, so the notice goes while nothing else happens.
TEST_F(SessionTest, TheNoticeGetsAFrameOfItsOwnWhenItExpires) {
  open();
  auto created = platform::runtime::Notify::create();
  ASSERT_TRUE(created.has_value());
  auto draw = std::make_shared<platform::runtime::Notify>(std::move(*created));
  auto [requester, requests] = platform::terminal::make_frame_channel(clock());
  app().frame_requester = std::move(requester);
  std::stop_source stop;
  // The scheduler runs on its own thread and owns the receiving end of the channel, while the
  // notifier, clock and stop source are borrowed by reference. The thread therefore has to end
  // before this test's locals go, which is why the test closes by waiting for it.
  auto scheduler = std::async(std::launch::async, [&, rx = std::move(requests)]() mutable {
    platform::terminal::run_frame_scheduler(std::move(rx), draw, clock(), stop.get_token());
  });
  ctrl_c();
  app().request_frame();
  EXPECT_TRUE(draw->wait_for(10s));
  ASSERT_TRUE(draw_app(app(), terminal()));
  EXPECT_EQ(app().quit_notice.text(), std::string(kQuitNotice));
  // Unlike after the key press, no frame is requested by hand here: the second wake has to come
  // from the expiry itself.
  clock().advance(1s);
  tick(app(), clock().now_monotonic());
  EXPECT_TRUE(draw->wait_for(10s));
  ASSERT_TRUE(draw_app(app(), terminal()));
  EXPECT_FALSE(app().quit_notice.text());
  // The requester goes first, then the stop is requested, and only then is the thread waited for;
  // waiting before the stop request could block for good.
  app().frame_requester.reset();
  stop.request_stop();
  scheduler.wait();
}

// Backspace has to remove a whole character: é takes two bytes in UTF-8, and dropping only one
// would leave broken text. Ctrl+X must not insert its letter, so "h", "é", "é", Backspace and
// Ctrl+X leave "hé".
TEST_F(SessionTest, EditorTakesCharactersAndBackspace) {
  open();
  type("h");
  handle_key(app(), char_event(U'é'));
  handle_key(app(), char_event(U'é'));
  handle_key(app(), key_event(Key::Backspace));
  handle_key(app(), char_event(U'x', Modifier::Ctrl));
  EXPECT_EQ(app().input.textarea.text(), "hé");
}

TEST_F(SessionTest, AnUnaddressedLineGoesToTheFirstAgentThenToTheLastOneThatAnswered) {
  seat("alice", {says("hello from alice")});
  seat("bob", {says("bob here"), says("bob again")});
  open();
  // The spaces around the text are trimmed before it is echoed, saved and put in the input
  // history, as the expectations below show.
  type("   hi there  ");
  enter();
  run_until_idle();
  const std::string first = screen();
  EXPECT_THAT(first, HasSubstr("> ● hi there\n\n[alice] Agent alice:\n\n  hello from alice\n\n"));

  type("@bob you?");
  enter();
  run_until_idle();
  // Bob answered last, so this line goes to him although alice is the first agent. The saved form
  // shows the target as addressee, while the content stays as typed.
  type("and again");
  enter();
  run_until_idle();
  EXPECT_THAT(screen(), HasSubstr("> ● and again\n\n[bob] Agent bob:\n\n  bob again"));
  EXPECT_EQ(saved(), (std::vector<std::string>{"user:-:alice:hi there", "assistant:alice:-:hello from alice",
                                                "user:-:bob:@bob you?", "assistant:bob:-:bob here",
                                                "user:-:bob:and again", "assistant:bob:-:bob again"}));
  EXPECT_EQ(app().input.input_history.entries, (std::vector<std::string>{"hi there", "@bob you?", "and again"}));
}

TEST_F(SessionTest, TheEchoShowsOneDotPerTargetInItsColour) {
  seat("alice", {says("a")}, "green");
  seat("bob", {says("b")}, "magenta");
  open();
  // Two targets give two dots, and the CRLF inside the text comes out as a single line break.
  render_user_message(app().transcript, app().config.agents, {"bob", "alice"}, "first\r\nsecond", false);
  // No targets give no dots, and the last argument puts the lock in front of the text.
  render_user_message(app().transcript, app().config.agents, {}, "nobody", true);
  EXPECT_EQ(screen(), "> ●● first\nsecond\n\n> 🔒nobody\n\n");
}

TEST_F(SessionTest, NoticesForLinesThatCannotBeSent) {
  seat("alice", {says("a")});
  // Configured but not seated, so the name is known while no agent runs behind it.
  configure_only("ghost");
  open();
  struct Case {
    std::string_view line;
    std::string_view notice;
  };
  const Case cases[] = {
      {"/nosuch with args", "Unknown command: /nosuch"},
      {"/", "Unknown command: /"},
      {"@alice #alice hi", "cannot mix @ and # addressing in the same message"},
      {"@ghost hi", "Agent unavailable (possibly missing API key): ghost"},
  };
  // Each refusal has to empty the input and start no run; otherwise the next case would type onto
  // leftover text or meet a busy session.
  for (const auto& c : cases) {
    type(c.line);
    enter();
    EXPECT_THAT(screen(), HasSubstr(std::string(c.notice) + "\n\n")) << c.line;
    EXPECT_TRUE(app().input.textarea.empty()) << c.line;
    EXPECT_FALSE(app().busy()) << c.line;
  }
  // Unknown commands stay out of the input history; addressed lines go in.
  EXPECT_EQ(app().input.input_history.entries, (std::vector<std::string>{"@alice #alice hi", "@ghost hi"}));
  // The message to the agent that could not start is kept in the session.
  EXPECT_EQ(saved(), std::vector<std::string>{"user:-:ghost:@ghost hi"});
}

// A line of blanks is not a message: Enter neither clears the input nor writes anything to the
// screen.
TEST_F(SessionTest, OnlySpacesDoNothing) {
  seat("alice", {says("a")});
  open();
  type("   ");
  enter();
  EXPECT_EQ(app().input.textarea.text(), "   ");
  EXPECT_EQ(screen(), "");
}

TEST_F(SessionTest, WithoutAnyAgentAnUnaddressedLineHasNobodyToGoTo) {
  configure_only("ghost");
  // With the reply order empty and the one configured agent not running, an unaddressed line has
  // no target to fall back on.
  app().config.settings.reply_order = {};
  open();
  type("hello");
  enter();
  EXPECT_THAT(screen(), HasSubstr("No agents available — use @name to specify a target agent"));
}

TEST_F(SessionTest, WhileAnAgentWorksOnlyOneAddressedLineWaits) {
  seat("alice", {says("first"), says("second")});
  open();
  type("@alice one");
  enter();
  ASSERT_TRUE(app().busy());
  type("unaddressed");
  enter();
  EXPECT_THAT(screen(), HasSubstr("Pending message requires a target — use @name or #name"));
  EXPECT_EQ(app().input.textarea.text(), "unaddressed");
  // The refused line is still in the input; without the reset the next text would be typed onto
  // the end of it.
  app().input.reset();
  type("@alice two");
  enter();
  EXPECT_EQ(app().pending_messages, std::deque<std::string>{"@alice two"});
  type("@alice three");
  enter();
  EXPECT_EQ(app().input.textarea.text(), "@alice three\n") << "a second message cannot wait: Enter breaks the line";
  // One call finishes the running answer and also sends the waiting message, so the queue is empty
  // and alice's second scripted reply is on the screen.
  run_until_idle();
  EXPECT_TRUE(app().pending_messages.empty());
  EXPECT_THAT(screen(), HasSubstr("> ● @alice two\n\n[alice] Agent alice:\n\n  second"));
}

// A leading @name of no agent is said aloud and the text stays for mending; it does not go to
// the last agent.
TEST_F(SessionTest, AnUnknownLeadingNameIsNamedAndTheTextStays) {
  seat("alice", {says("hi")});
  open();
  type("@bob hello");
  enter();
  EXPECT_FALSE(app().busy());
  EXPECT_THAT(screen(), HasSubstr("No agent named bob (agents: alice)"));
  EXPECT_EQ(app().input.textarea.text(), "@bob hello");
  app().input.reset();
  type("#bob between us");
  enter();
  EXPECT_THAT(screen(), HasSubstr("No agent named bob (agents: alice)"));
  EXPECT_EQ(app().input.textarea.text(), "#bob between us") << "a whisper to nobody must not go out in the open";
  // Neither line became part of the conversation; a refused name leaves no trace in the history.
  EXPECT_TRUE(app().history().empty());
}

TEST_F(SessionTest, ThinkingIsDimmedAndWrittenOutBeforeTheAnswer) {
  // One scripted reply made of a thinking part, a text part and a usage count. Thinking and answer
  // must come out as separate blocks, with each line of a multi-line part indented by two columns.
  seat("alice", {{.items = {llm::stream::ThinkingDelta{"weighing\noptions"},
                            core::agent::testing::text_item("the answer\nin two lines"),
                            core::agent::testing::usage_item(1, 1)}}});
  open();
  type("@alice think");
  enter();
  run_until_idle();
  EXPECT_THAT(screen(), HasSubstr("[alice] Agent alice:\n\n  weighing\n  options\n\n  the answer\n  in two lines\n\n"));
}

TEST_F(SessionTest, RetryTextsAreShownByTheStatusLine) {
  // The delay is shown in whole seconds, 3.6 as "4s", and the attempt comes before the maximum,
  // "2/5".
  EXPECT_EQ(retry_status_text({.reason = "rate limit (429)", .delay_secs = 3.6, .attempt = 2, .max_attempts = 5}),
            "Retrying (2/5, rate limit (429), 4s)...");
}

TEST_F(SessionTest, ExitQuits) {
  open();
  type("/exit");
  enter();
  EXPECT_TRUE(app().should_quit);
}

// Saves that keep failing are told at every exchange, and leaving says that the session is not
// on disk; a session whose saves hold leaves without a word about them.
TEST_F(SessionTest, EveryFailedSaveIsToldAndLeavingNamesTheUnsavedSession) {
  for (const bool blocked : {true, false}) {
    SCOPED_TRACE(blocked ? "blocked" : "saving");
    SessionFixture fixture;
    fixture.seat("alice", {says("one"), says("two")});
    // A plain file stands where the sessions directory belongs, so each save fails with "Not a
    // directory", the text expected in the farewell below.
    if (blocked) fixture.project().write(".zarn/sessions", "not a directory");
    App& app = fixture.open();
    const auto failed_saves = [&] {
      app.meeting->wait_for_saves();  // what the loop's save arm reports
      const std::string shown = fixture.screen();
      std::size_t count = 0;
      // Restarting the search one character past each hit counts separate notices and keeps the
      // loop from finding the same one forever.
      for (std::size_t at = shown.find("Failed to save session to "); at != std::string::npos;
           at = shown.find("Failed to save session to ", at + 1)) {
        ++count;
      }
      return count;
    };
    for (const std::string_view line : {"@alice first", "@alice second"}) {
      fixture.type(line);
      fixture.press(Key::Enter);
      fixture.run_until_idle();
      // Comparing with the flag checks both directions at once: notices where saves are blocked,
      // and none where they work.
      EXPECT_EQ(failed_saves() > 0, blocked) << line;
    }
    leave_meeting(app);
    const std::string file = (app.meeting->sessions_dir() / (app.meeting->session_id() + ".toml")).string();
    const std::string left = fixture.screen();
    EXPECT_EQ(left.find("Leaving with the session unsaved: the last save to " + file +
                        " failed: IO error: Not a directory\n") != std::string::npos,
              blocked)
        << left;
  }
}

TEST_F(SessionTest, AFailedWriteIsKeptAndEndsEveryLaterFlush) {
  open();
  // Makes the backend fail its writes, so the first flush meets an error with two warnings queued.
  // The flush has to store the error in the App and still drop the queue.
  backend().write_error = platform::terminal::TerminalError("cannot write to the terminal", EIO);
  push_warning_line(app().transcript, "x");
  push_warning_line(app().transcript, "y");
  EXPECT_FALSE(flush_transcript(app(), terminal()));
  ASSERT_TRUE(app().write_error);
  EXPECT_TRUE(app().transcript.empty());
  // Reported once: nothing more is written, the same error comes back.
  backend().write_error.reset();
  // The backend works again and its captured output is discarded, so the refusal that follows can
  // only come from the error kept in the App.
  backend().take();
  push_warning_line(app().transcript, "z");
  EXPECT_FALSE(flush_transcript(app(), terminal()));
  EXPECT_TRUE(backend().take().empty());
}

TEST_F(SessionTest, ABlockIsItsLinesAndOneEmptyLine) {
  open();
  // A block without lines queues nothing, not even the closing empty line.
  push_transcript_block(app().transcript, {});
  EXPECT_TRUE(app().transcript.empty());
  push_warning_line(app().transcript, "x");
  app().transcript.push_rows({render::StyledLine{}.push("row")});
  // The warning brings its own empty line after it, while push_rows() adds none. The queue is
  // checked before screen(), since that call flushes it.
  EXPECT_EQ(TranscriptProbe::queued_text(app().transcript), (std::vector<std::string>{"⚠ x", "", "row"}));
  EXPECT_EQ(screen(), "⚠ x\n\nrow\n");
}

TEST_F(SessionTest, TheFlushWritesRowsTheBannerAndAWipeInOrder) {
  open();
  // A version that appears nowhere else in the test, so that the banner can be found in the
  // written text.
  app().version = "9.9.9";
  app().transcript.push_rows({render::StyledLine{}.push("old row")});
  app().transcript.push_wipe();
  app().transcript.push_banner();
  push_warning_notice(app().transcript, "after");
  EXPECT_EQ(TranscriptProbe::queued_text(app().transcript), (std::vector<std::string>{"old row", "[wipe]", "[banner]", "after", ""}));
  const std::string written = screen();
  const auto old_row = written.find("old row");
  const auto banner = written.find("9.9.9");
  const auto after = written.find("after");
  // npos is the largest value of its type, so without this check a missing banner would pass the
  // first comparison below.
  ASSERT_NE(banner, std::string::npos);
  EXPECT_LT(old_row, banner);
  EXPECT_LT(banner, after);
  // Laid out for the screen's 80 columns at the time of the flush.
  EXPECT_THAT(written, HasSubstr("0123abcd"));
  EXPECT_TRUE(app().transcript.empty());
}

// Rows queued shrink a viewport taller than the app needs first; a wipe erases it itself, so
// nothing goes out for it before the wipe asks the terminal where it stands.
TEST_F(SessionTest, AViewportIsShrunkBeforeRowsButNotBeforeAWipe) {
  open();
  ASSERT_TRUE(terminal().set_viewport_height(10));
  // Discards what growing the viewport wrote, so that the emptiness check below sees only the
  // output of the shrink call.
  backend().take();
  app().transcript.push_wipe();
  ASSERT_TRUE(shrink_viewport_for_rows(app(), terminal()));
  EXPECT_TRUE(backend().take().empty());
  EXPECT_EQ(terminal().viewport_area().height, 10);
  // Takes the wipe out of the queue; the rows pushed next are then the only entry, and the
  // viewport may shrink for them.
  app().transcript.take();
  app().transcript.push_rows({render::StyledLine{}.push("row")});
  ASSERT_TRUE(shrink_viewport_for_rows(app(), terminal()));
  EXPECT_FALSE(backend().take().empty());
  EXPECT_LT(terminal().viewport_area().height, 10);
}

TEST_F(SessionTest, TheIdleViewportIsFourRows) {
  // A threshold of 100000 appears in the footer as "100k".
  app().config.settings.auto_compact_threshold = 100000;
  open();
  EXPECT_EQ(viewport_height(app(), 80), 4);
  type("hello");
  ASSERT_TRUE(draw_app(app(), terminal()));
  const std::string drawn = screen();
  EXPECT_THAT(drawn, HasSubstr("› hello"));
  EXPECT_THAT(drawn, HasSubstr("  suggest · auto-compact 100k · " + project().str()));
  app().pending_messages.push_back("@a x");
  app().live.run_started_at = clock().now_monotonic();
  // One waiting message and a started run raise the idle height from 4 to 1 + 2 + 3 + 1 = 7 rows.
  EXPECT_EQ(viewport_height(app(), 80), 1 + 2 + 3 + 1);
}

}  // namespace
}  // namespace zarn::tui::app
