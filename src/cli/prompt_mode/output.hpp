#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/event.hpp"
#include "llm/message.hpp"

// Reading one agent run's events in prompt mode: text or JSON lines on standard output; errors
// and retries on standard error, and denials too in text mode (JSON mode writes "denied" lines).
// Every approval request is answered Deny at once: nobody is there to ask.
//
//   auto outcome = print_agent_run(targets, std::move(receiver), "alice", json, is_whisper,
//                                  process_streams());
//   history.insert(history.end(), outcome.messages.begin(), outcome.messages.end());
namespace zarn::cli::prompt_mode {

struct PromptStreams {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  // Set for a stream that is a terminal: text from models and tools then loses its control
  // characters and escape sequences. Pipes get the bytes unchanged.
  bool sanitize_out = false;
  bool sanitize_err = false;
};

// The process's standard output and error, sanitised where they are terminals.
PromptStreams process_streams();

struct AgentRunOutcome {
  std::string reply;
  std::vector<llm::ChatMessage> messages;  // the run's tool rounds, without the final answer
  std::vector<llm::ServerToolUse> server_tool_uses;
  std::vector<llm::ThinkingBlock> thinking_blocks;
  std::vector<nlohmann::json> raw_content_blocks;
  std::optional<llm::TokenUsage> usage;  // present exactly when the run completed
  bool had_error = false;
};

// Returns when every sender of the run's channel is gone; it never stops reading early.
AgentRunOutcome print_agent_run(const std::optional<std::vector<std::string>>& whisper_targets,
                                core::EventReceiver events, std::string_view agent_name, bool json,
                                bool is_whisper, const PromptStreams& streams);

// The text between the parentheses of a tool-call row: the path, pattern or command of the
// built-in tools, else the argument text; long ones cut to 57 bytes and "...".
std::string tool_call_summary(std::string_view tool_name, std::string_view arguments);

}  // namespace zarn::cli::prompt_mode
