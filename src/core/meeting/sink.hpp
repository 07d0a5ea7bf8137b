#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/event.hpp"
#include "core/persistence/error.hpp"
#include "core/persistence/session_saver.hpp"
#include "core/router.hpp"
#include "llm/message.hpp"
#include "llm/provider.hpp"

// What a meeting tells its front end. Every call comes on the thread that drives the meeting;
// a sink only shows things, the meeting keeps the conversation.
//
//   class Printer final : public MeetingSink {
//     void on_text(const RunContext& run, std::string_view text) override { show(run.agent_name, text); }
//     void on_approval_request(const RunContext&, ApprovalRequest request) override {
//       pending_ = std::move(request);   // answer later: pending_->responder.send(ApprovalAnswer::Approve)
//     }
//   };
namespace zarn::core::meeting {

// The run a report belongs to.
struct RunContext {
  std::string agent_name;
  std::optional<std::vector<std::string>> whisper_targets;  // present: the run answers a whisper

  bool is_whisper() const { return whisper_targets.has_value(); }
};

// How a run ended, told once its messages are in the history and the session was saved.
struct RunReport {
  bool failed = false;
  RouteOutcome routed;  // the agents its mentions queued
};

class MeetingSink {
 public:
  virtual ~MeetingSink() = default;

  virtual void on_run_started(const RunContext&, const RunStarted&) {}
  virtual void on_thinking(const RunContext&, std::string_view) {}
  virtual void on_text(const RunContext&, std::string_view) {}
  virtual void on_server_tool_started(const RunContext&, const ServerToolStarted&) {}
  virtual void on_server_tool_used(const RunContext&, const ServerToolUsed&) {}
  virtual void on_tool_call_started(const RunContext&, const ToolCallStarted&) {}
  virtual void on_tool_output(const RunContext&, const ToolOutput&) {}
  virtual void on_tool_result(const RunContext&, const ToolResult&) {}
  virtual void on_tool_denied(const RunContext&, const ToolDenied&) {}
  virtual void on_retrying(const RunContext&, const llm::RetryStatus&) {}
  // The sink owns the request and its responder: the run waits until it is answered, and a
  // responder dropped without an answer reads as Deny.
  virtual void on_approval_request(const RunContext&, ApprovalRequest request) = 0;
  virtual void on_turn_complete(const RunContext&, const llm::ChatMessage& /*answer*/) {}
  virtual void on_turn_error(const RunContext&, std::string_view /*message*/) {}
  virtual void on_run_finished(const RunContext&, const RunReport&) {}
  // The first failed save of a streak, naming the session's file; the conversation is kept in
  // memory either way and the next save tries again. Again: each later save of the streak, which
  // failed too. Restored: the first save that held after.
  virtual void on_save_failed(const std::filesystem::path& /*file*/, const persistence::PersistenceError&) {}
  virtual void on_save_failed_again(const std::filesystem::path& /*file*/, const persistence::PersistenceError&) {}
  virtual void on_save_restored(const std::filesystem::path& /*file*/) {}
  // Another process changed the session's file, which was left as it was: the conversation is
  // saved under a new id from now on.
  virtual void on_session_moved(const persistence::SessionMoved&) {}
};

// Hands one event to the matching call. An ApprovalRequest is moved out of `event`.
void deliver(MeetingSink& sink, const RunContext& run, AgentEvent& event);

}  // namespace zarn::core::meeting
