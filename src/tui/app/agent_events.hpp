#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/meeting/sink.hpp"
#include "tui/app/widgets/transcript.hpp"

// What the meeting reports of a run, queued for the transcript: the agent's header, its answer
// line by line as lines complete, tool calls and their results, errors, saves that fail.
namespace zarn::tui::app {

class App;

// The error line of a run the user stopped with Esc, live and when a replay shows the call it cut off.
inline constexpr std::string_view kCancelledLine = "Cancelled by user (ESC)";

class AppSink final : public core::meeting::MeetingSink {
 public:
  explicit AppSink(App& app) : app_(app) {}

  void on_run_started(const core::meeting::RunContext& run, const core::RunStarted& started) override;
  void on_thinking(const core::meeting::RunContext& run, std::string_view text) override;
  void on_text(const core::meeting::RunContext& run, std::string_view text) override;
  void on_server_tool_started(const core::meeting::RunContext& run, const core::ServerToolStarted& tool) override;
  void on_server_tool_used(const core::meeting::RunContext& run, const core::ServerToolUsed& tool) override;
  void on_tool_output(const core::meeting::RunContext& run, const core::ToolOutput& output) override;
  void on_tool_denied(const core::meeting::RunContext& run, const core::ToolDenied& denied) override;
  void on_retrying(const core::meeting::RunContext& run, const llm::RetryStatus& status) override;
  void on_tool_call_started(const core::meeting::RunContext& run, const core::ToolCallStarted& call) override;
  void on_tool_result(const core::meeting::RunContext& run, const core::ToolResult& result) override;
  // Shown in the approval prompt, or queued behind the request it shows.
  void on_approval_request(const core::meeting::RunContext& run, core::ApprovalRequest request) override;
  void on_turn_complete(const core::meeting::RunContext& run, const llm::ChatMessage& answer) override;
  void on_turn_error(const core::meeting::RunContext& run, std::string_view message) override;
  void on_run_finished(const core::meeting::RunContext& run, const core::meeting::RunReport& report) override;
  // A red notice at every failed save, naming the file (each loses an exchange); another once
  // they hold again.
  void on_save_failed(const std::filesystem::path& file, const core::persistence::PersistenceError& error) override;
  void on_save_failed_again(const std::filesystem::path& file,
                            const core::persistence::PersistenceError& error) override;
  void on_save_restored(const std::filesystem::path& file) override;
  void on_session_moved(const core::persistence::SessionMoved& moved) override;

 private:
  // A thinking stream written out, then the answer stream: before anything else is written.
  void flush_streams();

  App& app_;
};

// "Retrying (2/3, rate limit (429), 4s)...", shown by the status line.
std::string retry_status_text(const llm::RetryStatus& status);

// The thinking stream queued (dimmed) and ended.
void flush_stream(App& app);
// The answer stream finalised and every queued line queued, then one empty line.
void flush_answer_stream(App& app);

// The way out of the session, whichever it was: the meeting keeps what the run streamed and
// saves (leave); what was handled but not written yet is queued for the transcript, a session
// whose last save failed is said to be unsaved, and the App no longer shows a run or its consent
// prompt.
void leave_meeting(App& app);

}  // namespace zarn::tui::app
