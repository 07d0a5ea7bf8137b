#pragma once

#include <chrono>
#include <poll.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/load.hpp"
#include "core/agent/scripted_run_test_support.hpp"
#include "platform/runtime/clock_test_support.hpp"
#include "tui/app/state/paste_insert.hpp"
#include "support/temp_dir.hpp"
#include "tui/app/keys.hpp"
#include "tui/app/app_start.hpp"
#include "tui/app/submit.hpp"
#include "tui/app/transcript_flush.hpp"
#include "platform/terminal/inline_terminal.hpp"
#include "platform/terminal/inline_terminal_test_support.hpp"
#include "platform/terminal/recording_backend_test_support.hpp"

// An App over scripted agents in a temporary project, its transcript flushed to a recording
// terminal, for the tests of the session's handlers.
namespace zarn::tui::app::test_support {

using core::agent::testing::ScriptedProvider;
using core::agent::testing::ScriptedReply;

inline ScriptedReply says(std::string text, std::uint32_t prompt = 1, std::uint32_t completion = 1) {
  return {.items = {core::agent::testing::text_item(std::move(text)),
                    core::agent::testing::usage_item(prompt, completion)}};
}

// The text a stream of terminal bytes leaves, escape sequences dropped and "\r\n" as "\n"; a
// line feed of its own only moves the cursor.
inline std::string visible_text(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\x1b') {
      if (i + 1 < bytes.size() && bytes[i + 1] == '[') {
        i += 2;
        while (i < bytes.size() && !(bytes[i] >= 0x40 && bytes[i] <= 0x7e)) ++i;
      } else {
        ++i;
      }
      continue;
    }
    if (c == '\r') continue;
    if (c == '\n' && (i == 0 || bytes[i - 1] != '\r')) continue;
    out += c;
  }
  return out;
}

class SessionFixture {
 public:
  // Between two keys typed by hand: far slower than a paste.
  static constexpr std::chrono::milliseconds kKeyGap{30};

  SessionFixture() {
    auto* backend = new platform::terminal::RecordingBackend();
    backend->size = platform::terminal::ScreenSize{80, 24};
    backend_ = backend;
    auto created = platform::terminal::InlineTerminal::create(std::unique_ptr<platform::terminal::TerminalBackend>(backend));
    terminal_ = std::make_unique<platform::terminal::InlineTerminal>(std::move(*created));
    // A test that sets another screen size means the screen the session then draws on.
    platform::terminal::InlineTerminalProbe::set_resize_settling(*terminal_, std::chrono::milliseconds(0));
    app_ = std::make_unique<App>();
    app_->working_dir = project_.path();
    set_up_.session_id = "0123abcd";
    app_->clock = &clock_;
    app_->input.input_history.file = project_.path() / ".zarn" / "history";
  }

  void seat(const std::string& name, std::vector<ScriptedReply> replies, std::string color = "cyan") {
    config::AgentConfig& entry = app_->config.agents.emplace_back();
    entry.name = name;
    entry.display_name = "Agent " + name;
    entry.provider = "scripted";
    entry.model = "m";
    entry.color = std::move(color);
    core::agent::Agent& agent = set_up_.agents.agents[name];
    agent.config = entry;
    agent.workspace_root = project_.str();
    agent.provider_client = std::make_shared<ScriptedProvider>(std::move(replies));
    agent.tool_set = std::make_shared<tools::ToolSet>();
    agent.session_approvals = approvals_;
    agent.approval_mode = config::ApprovalMode::FullAuto;
  }
  // Configured but not built: its provider failed at set-up.
  void configure_only(const std::string& name) {
    config::AgentConfig& entry = app_->config.agents.emplace_back();
    entry.name = name;
    entry.display_name = "Agent " + name;
    entry.color = "red";
  }

  App& open() {
    config::fill_reply_order(app_->config);
    open_meeting(*app_, std::move(set_up_));
    return *app_;
  }
  // What the meeting opens with; the seated agents are there until open() hands it over.
  core::meeting::MeetingSetup& set_up() { return set_up_; }
  core::agent::AgentSetup& agents() { return set_up_.agents; }

  // Types the text one key after another at a person's pace, slower than a paste.
  void type(std::string_view text) {
    for (const char c : text) press(platform::terminal::char_event(static_cast<unsigned char>(c)));
    settle();
  }
  // What the next draw does first: a character held back as a possible paste start, or a
  // collected burst, goes into the editor once it is quiet.
  void settle() {
    clock_.advance(kKeyGap);
    AppBurstEditor editor(app_->input);
    app_->input.paste_burst.flush_if_stale(clock_.now_monotonic(), editor);
  }
  // The keys of a paste from a terminal that does not mark pastes: 1 ms apart, "\r" as Enter.
  void type_fast(std::string_view text) {
    for (const char c : text) {
      clock_.advance(std::chrono::milliseconds(1));
      const auto key = c == '\r' ? platform::terminal::key_event(platform::terminal::Key::Enter)
                                  : platform::terminal::char_event(static_cast<unsigned char>(c));
      handle_key(*app_, key);
    }
  }
  void press(platform::terminal::KeyEvent key) {
    clock_.advance(kKeyGap);
    press_now(key);
  }
  // For tests that time each key themselves.
  void press_now(platform::terminal::KeyEvent key) { handle_key(*app_, key); }
  void press(platform::terminal::Key key) { press(platform::terminal::key_event(key)); }

  // Hands the runs' events to the App as the main loop's agent arm would, at most `per_step` at a
  // time, until `done` holds; a run that falls silent for 10 s fails the test.
  template <class Done>
  void run_until(Done done, std::size_t per_step = SIZE_MAX) {
    while (!done()) {
      auto fd = app_->meeting->run_fd();
      ASSERT_TRUE(fd.has_value()) << "no run is going";
      pollfd wait{*fd, POLLIN, 0};
      ASSERT_EQ(::poll(&wait, 1, 10'000), 1) << "the run sent nothing for 10 s";
      if (app_->meeting->handle_available_events(per_step) == core::meeting::Step::RunEnded) {
        continue_after_run(*app_);
      }
    }
  }
  // Takes what the idle wait hands back, as the main loop's arm would, until it has ended; a
  // wait that gives nothing for 10 s fails the test.
  void finish_idle_wait() {
    while (app_->idle_wait) {
      pollfd wait{app_->idle_wait->fd(), POLLIN, 0};
      ASSERT_EQ(::poll(&wait, 1, 10'000), 1) << "the idle wait gave nothing for 10 s";
      if (app_->idle_wait->take()) {
        app_->idle_wait.reset();
        after_idle_wait(*app_);
      }
    }
  }
  // Whom the App shows answering: the run going now says so in its first event, which is handled
  // here when it has not been yet.
  std::optional<std::string> running_agent() {
    run_until([this] { return app_->live.current_agent.name.has_value(); }, 1);
    return app_->live.current_agent.name;
  }
  // Runs the queued agents to the end.
  void run_until_idle() {
    run_until([this] { return !app_->busy(); });
  }

  // The transcript lines queued since the last look, written as the main loop's flush writes
  // them, each ended by "\n". The terminal starts each inserted line with its own line break,
  // so the first one is moved to the end.
  std::string screen() {
    EXPECT_TRUE(flush_transcript(*app_, *terminal_).has_value());
    std::string text = visible_text(backend_->take());
    if (text.starts_with('\n')) text = text.substr(1) + "\n";
    return text;
  }

  App& app() { return *app_; }
  platform::terminal::InlineTerminal& terminal() { return *terminal_; }
  platform::terminal::RecordingBackend& backend() { return *backend_; }
  platform::runtime::ManualClock& clock() { return clock_; }
  const test::TempDir& project() const { return project_; }

 private:
  test::TempDir project_;
  platform::runtime::ManualClock clock_;
  core::SharedSessionApprovals approvals_ = core::make_session_approvals();
  platform::terminal::RecordingBackend* backend_ = nullptr;
  std::unique_ptr<platform::terminal::InlineTerminal> terminal_;
  core::meeting::MeetingSetup set_up_;
  std::unique_ptr<App> app_;
};

}  // namespace zarn::tui::app::test_support
