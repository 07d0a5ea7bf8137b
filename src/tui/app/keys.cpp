#include "tui/app/keys.hpp"

#include <chrono>

#include "core/memory/index_file.hpp"
#include "tui/app/agent_events.hpp"
#include "tui/app/approval.hpp"
#include "tui/app/submit.hpp"

namespace zarn::tui::app {
namespace {

using terminal::Key;
using terminal::KeyEvent;
using terminal::Modifier;

constexpr std::chrono::seconds kQuitWindow{1};

bool is_ctrl_c(const KeyEvent& key) {
  return key.key == Key::Character && (key.character == U'c' || key.character == U'C') &&
         key.modifiers.has(Modifier::Ctrl);
}

bool is_plain_character(const KeyEvent& key) {
  return key.key == Key::Character && !key.modifiers.has(Modifier::Ctrl) && !key.modifiers.has(Modifier::Alt) &&
         key.character >= 0x20 && key.character != 0x7f;
}

void press_ctrl_c(App& app) {
  const auto now = app.clock->now_monotonic();
  if (!app.ctrl_c_at || now - *app.ctrl_c_at >= kQuitWindow) {
    app.ctrl_c_at = now;
    app.footer_notice = std::string(kQuitNotice);
    // The notice goes by itself: a frame then finds it expired.
    if (app.frame_requester) app.frame_requester->schedule_frame_at(now + kQuitWindow);
    return;
  }
  app.should_quit = true;
}

WriteResult press_enter(App& app, const KeyEvent& key, terminal::InlineTerminal& terminal) {
  if (key.modifiers.empty()) {
    if (!app.busy()) return submit_input(app, terminal);
    if (app.pending_messages.empty()) return queue_pending_message(app, terminal);
  }
  // A line break: the one-line editor has none to insert.
  return {};
}

// Esc while an agent works. What it had streamed is written out and kept in the conversation;
// the agents still queued for the message do not answer; a message typed meanwhile goes now.
WriteResult cancel_running_agent(App& app, terminal::InlineTerminal& terminal) {
  if (app.streaming_thinking) {
    if (auto flushed = flush_stream(app, terminal); !flushed) return flushed;
  }
  std::string partial = app.markdown_stream ? app.markdown_stream->text() : std::string();
  if (auto flushed = flush_answer_stream(app, terminal); !flushed) return flushed;
  if (auto written = push_error_line(terminal, "Cancelled by user (ESC)"); !written) return written;
  app.current_agent.name.reset();
  app.meeting->cancel_run(std::move(partial));
  if (app.dreaming) {
    core::memory::clean_memory_after_dream(app.working_dir.string());
    app.dreaming = false;
  }
  app.whisper_targets.reset();
  app.dream_tool_exclusions.reset();
  app.tool_output_open = false;
  // Dropped with their answer channels: the run reads each as Deny.
  app.approval.reset();
  reset_run_state(app);
  return submit_next_pending(app, terminal);
}

}  // namespace

WriteResult handle_key(App& app, const KeyEvent& key, terminal::InlineTerminal& terminal) {
  if (app.approval) return handle_approval_key(app.approval, key, terminal);
  if (is_ctrl_c(key)) {
    press_ctrl_c(app);
    return {};
  }
  if (app.footer_notice) {
    app.footer_notice.reset();
    app.ctrl_c_at.reset();
  }
  if (key.key == Key::Enter) return press_enter(app, key, terminal);
  if (key.key == Key::Esc && app.busy()) return cancel_running_agent(app, terminal);
  if (key.key == Key::Backspace) {
    app.textarea.backspace();
    return {};
  }
  if (is_plain_character(key)) app.textarea.insert_char(key.character);
  return {};
}

}  // namespace zarn::tui::app
