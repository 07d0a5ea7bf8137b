#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "core/persistence/store.hpp"
#include "core/persistence/store_test_support.hpp"
#include "tui/app/agent_events.hpp"
#include "tui/app/app_test_support.hpp"
#include "tui/app/commit_tick.hpp"
#include "tui/app/draw_test_support.hpp"
#include "tui/app/keys.hpp"
#include "tui/app/replay.hpp"
#include "tui/app/stream_tail.hpp"
#include "tui/app/widgets/approval_guard.hpp"
#include "tools/builtin/builtin_tool_set.hpp"

namespace zarn::tui::app {
namespace {

using platform::terminal::char_event;
using platform::terminal::Key;
using platform::terminal::key_event;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Streams one piece of an answer, then holds the run until the test lets it go.
class HeldProvider final : public llm::LlmProvider {
 public:
  explicit HeldProvider(std::shared_future<void> release) : release_(std::move(release)) {}

  [[nodiscard]] std::expected<std::unique_ptr<llm::LlmStream>, llm::LlmError> chat(
                    std::span<const llm::ChatMessage>, std::span<const tools::ToolDefinition>,
                    const config::SamplingConfig&, const llm::RetryCallback&, std::stop_token) const override {
    return std::make_unique<Stream>(release_);
  }

 private:
  class Stream final : public llm::LlmStream {
   public:
    explicit Stream(std::shared_future<void> release) : release_(std::move(release)) {}
    std::optional<llm::LlmStreamEvent> next() override {
      if (step_++ == 0) return llm::stream::TextDelta{"First line\nand half"};
      release_.wait();
      return std::nullopt;
    }

   private:
    std::shared_future<void> release_;
    int step_ = 0;
  };

  std::shared_future<void> release_;
};

class CancelTest : public ::testing::Test, protected test_support::SessionFixture {
 protected:
  ~CancelTest() override { release_.set_value(); }

  // Until the answer's first line and a half are in the stream; the held run must not end.
  void wait_for_partial_answer() {
    run_until([this] { return app().live.markdown_stream && app().live.markdown_stream->text().ends_with("half"); }, 1);
    ASSERT_TRUE(app().busy());
    ASSERT_EQ(running_agent(), "alice");
  }

  std::promise<void> release_;
};

TEST_F(CancelTest, EscKeepsThePartialAnswerAndStopsTheRound) {
  seat("alice", {});
  seat("bob", {test_support::says("never")});
  agents().agents["alice"].provider_client = std::make_shared<HeldProvider>(release_.get_future().share());
  open();
  type("@alice @bob go");
  press(Key::Enter);
  ASSERT_NO_FATAL_FAILURE(wait_for_partial_answer());
  type("@bob later");
  press(Key::Enter);  // waits for the agents
  ASSERT_EQ(app().pending_messages.size(), 1u);

  press(Key::Esc);
  const std::string shown = screen();
  EXPECT_THAT(shown, HasSubstr("  First line\n  and half\n"));
  EXPECT_THAT(shown, HasSubstr("Cancelled by user (ESC)"));
  // Bob was queued for the first message and does not answer it; the waiting message goes now.
  EXPECT_TRUE(app().pending_messages.empty());
  ASSERT_TRUE(app().busy());
  EXPECT_EQ(running_agent(), "bob");

  const auto& history = app().history();
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(std::string(history[1].content.view()), "First line\nand half\n\n[Cancelled by user]");
  EXPECT_EQ(history[1].agent_name, "alice");
  EXPECT_EQ(std::string(history[2].content.view()), "@bob later");
  app().meeting->wait_for_saves();
  auto saved = core::persistence::load_session(app().meeting->sessions_dir(), app().meeting->session_id());
  ASSERT_TRUE(saved.has_value());
  ASSERT_GE(saved->messages.size(), 2u);
  EXPECT_EQ(saved->messages[1].content, "First line\nand half\n\n[Cancelled by user]");
}

// While a run goes on, the commands that would replace or rewrite the conversation it saves into
// change nothing and say how to go on.
TEST_F(CancelTest, CommandsThatChangeTheConversationWaitForTheRun) {
  seat("alice", {});
  agents().agents["alice"].provider_client = std::make_shared<HeldProvider>(release_.get_future().share());
  open();
  const std::string id = app().meeting->session_id();
  type("@alice go");
  press(Key::Enter);
  ASSERT_NO_FATAL_FAILURE(wait_for_partial_answer());
  (void)screen();
  for (const char* command : {"/clear", "/new", "/resume", "/rewind", "/compact", "/dream global"}) {
    type(command);
    press(Key::Enter);
    const std::string word = std::string(command).substr(0, std::string(command).find(' '));
    EXPECT_THAT(screen(), HasSubstr("Cannot run " + word + " while agents are working — press Esc first"));
    app().input.reset();
  }
  EXPECT_EQ(app().meeting->session_id(), id);
  EXPECT_TRUE(app().busy());
}

// Leaving mid-answer (a quit, a signal) hands what the run streamed to the transcript, once; the
// App then shows neither the run's status nor the answer's unfinished end, so the session's last
// frame, drawn over the viewport the transcript rows redrew, repeats none of it.
TEST_F(CancelTest, LeavingMidAnswerLeavesThePartialToTheTranscriptAlone) {
  seat("alice", {});
  agents().agents["alice"].provider_client = std::make_shared<HeldProvider>(release_.get_future().share());
  open();
  type("@alice go");
  press(Key::Enter);
  ASSERT_NO_FATAL_FAILURE(wait_for_partial_answer());
  (void)screen();
  commit_tick(app());  // lays out the unfinished end
  const platform::terminal::ScreenSize size{80, 24};
  const auto tail = [&] { return stream_tail_rows(app(), size, viewport_height(app(), size.width)); };
  ASSERT_FALSE(tail().empty());
  const std::uint16_t working_height = viewport_height(app(), size.width);

  leave_meeting(app());
  const std::string shown = screen();
  EXPECT_THAT(shown, HasSubstr("  First line\n  and half\n"));
  EXPECT_EQ(shown.find("and half"), shown.rfind("and half"));
  EXPECT_TRUE(tail().empty());
  EXPECT_EQ(viewport_height(app(), size.width), working_height - 1) << "the status line is still shown";
}

// Esc while a shell command runs, asked about first or not: the turn stays as it went. The
// session file has the answer's text, the call and a result saying the user cancelled it; a
// resume shows the turn as it was shown (but for the approval row, which no call replays); the
// next request carries the round before the next message; what the command did stays done.
TEST(CancelInAToolCall, EscWhileAShellCallRunsKeepsTheTurn) {
  for (const config::ApprovalMode mode : {config::ApprovalMode::FullAuto, config::ApprovalMode::Suggest}) {
    SCOPED_TRACE(mode == config::ApprovalMode::Suggest ? "suggest" : "full-auto");
    test_support::SessionFixture session;
    session.seat("alice", {});
    auto provider = std::make_shared<core::agent::testing::ScriptedProvider>(std::vector<core::agent::testing::ScriptedReply>{
        {.items = {core::agent::testing::text_item("Let me run it.\n"),
                   core::agent::testing::tool_call_item("c1", "shell", R"({"command":"touch made && sleep 30"})"),
                   core::agent::testing::usage_item(1, 1)}},
        test_support::says("Next.")});
    core::agent::Agent& agent = session.agents().agents["alice"];
    agent.provider_client = provider;
    agent.tool_set = tools::builtin::build_builtin_tool_set(session.project().path(), true, {});
    agent.approval_mode = mode;
    session.open();
    session.type("@alice go");
    session.press(Key::Enter);
    // Until the command runs and its call is shown, as the main loop would show it.
    std::string live;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(session.project().path() / "made") || live.find("⚡") == std::string::npos) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the command did not start";
      ASSERT_NE(session.app().meeting->handle_available_events(), core::meeting::Step::RunEnded);
      if (session.app().approval) {
        session.clock().advance(std::chrono::seconds(1));
        session.type("y");
        session.clock().advance(kHoldAnswer);
        settle_held_approval(session.app(), session.clock().now_monotonic());
      }
      live += session.screen();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    session.press(Key::Esc);
    live += session.screen();
    ASSERT_THAT(live, HasSubstr("  ⚡ shell(command=\"touch made && sleep 30\")\n"));
    ASSERT_THAT(live, HasSubstr("  ✗ Cancelled by user (ESC)\n"));
    if (mode == config::ApprovalMode::Suggest) {
      const std::string approved = "  ✓ Approved\n";
      ASSERT_NE(live.find(approved), std::string::npos);
      live.erase(live.find(approved), approved.size());
    }
    EXPECT_FALSE(session.app().busy());

    session.app().meeting->wait_for_saves();
    auto saved = core::persistence::load_session(session.app().meeting->sessions_dir(), session.app().meeting->session_id());
    ASSERT_TRUE(saved.has_value());
    ASSERT_EQ(saved->messages.size(), 3u);
    EXPECT_EQ(saved->messages[1].content, "Let me run it.\n");
    ASSERT_TRUE(saved->messages[1].tool_calls.has_value());
    EXPECT_EQ(saved->messages[1].tool_calls->at(0).id, "c1");
    EXPECT_EQ(saved->messages[2].tool_call_id, "c1");
    EXPECT_EQ(saved->messages[2].content, "User cancelled execution of shell.");
    EXPECT_EQ(saved->messages[2].tool_outcome, "cancelled");

    auto resumed = session.app().meeting->resume(session.app().meeting->session_id());
    ASSERT_TRUE(resumed.has_value());
    replay_transcript(session.app(), *resumed);
    EXPECT_EQ(session.screen(), live);

    session.type("@alice next");
    session.press(Key::Enter);
    session.run_until_idle();
    const auto requests = provider->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_THAT(requests[1].conversation(), ElementsAre("user:@alice go", "assistant:Let me run it.\n",
                                                       "tool:User cancelled execution of shell.", "user:@alice next"));
    EXPECT_TRUE(std::filesystem::exists(session.project().path() / "made"));
  }
}

TEST_F(CancelTest, EscWhileIdleCancelsNothing) {
  seat("alice", {test_support::says("hi")});
  open();
  press(Key::Esc);  // idle: the editor's
  EXPECT_FALSE(app().busy());
  EXPECT_EQ(screen(), "");
}

}  // namespace
}  // namespace zarn::tui::app
