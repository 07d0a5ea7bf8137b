#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "llm/raw_blocks.hpp"
#include "platform/text/shared_text.hpp"
#include "tools/definition.hpp"

// One conversation message and the parts of an assistant answer. Plain values: a copy is deep,
// except that copies share the content text and the raw blocks until one of them changes them.
//
//   auto answer = assistant_message("Done.", "alice");
//   answer.whisper_targets = run.whisper_targets;   // present: only the agents named see it
namespace zarn::llm {

enum class MessageRole : std::uint8_t { System, User, Assistant, Tool };

// "system", "user", "assistant", "tool": the word in session files and role-based wire formats.
std::string_view role_word(MessageRole role);

struct ToolCall {
  std::string id;
  std::string name;
  std::string arguments;  // JSON text as the model produced it; may be empty or malformed
  std::optional<std::string> thought_signature{};

  bool operator==(const ToolCall&) const = default;
};

struct Thinking {
  std::string thinking;
  std::string signature;
  bool operator==(const Thinking&) const = default;
};

struct RedactedThinking {
  std::string data;
  bool operator==(const RedactedThinking&) const = default;
};

using ThinkingBlock = std::variant<Thinking, RedactedThinking>;

struct ServerToolUse {
  std::string name;  // "web_search"
  std::optional<std::string> query{};
  bool operator==(const ServerToolUse&) const = default;
};

struct TokenUsage {
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
  std::uint32_t total_tokens = 0;
  bool operator==(const TokenUsage&) const = default;
};

// How a tool call ended when no result of its tool answers it: the engine's words stand in for
// one. A tool message keeps it, so that a replay shows the call as it was shown live.
enum class ToolOutcome : std::uint8_t {
  DeniedByRule,  // refused by a rule or a guard without asking
  DeniedByUser,  // the user answered no
  Aborted,       // the user ended the run at the question
  Cancelled,     // the user stopped the run while the call ran or waited to
};

struct ChatMessage {
  MessageRole role = MessageRole::User;
  platform::text::SharedText content{};  // shared by copies until one changes it
  // The writing agent on assistant messages; the producing tool on tool messages.
  std::optional<std::string> agent_name{};
  // Absent and present-but-empty differ: providers replay them differently.
  std::optional<std::vector<ToolCall>> tool_calls{};
  std::optional<std::string> tool_call_id{};
  // On a tool message: absent when its tool ran and this is what it gave back.
  std::optional<ToolOutcome> tool_outcome{};
  std::vector<ServerToolUse> server_tool_uses{};
  std::optional<std::string> addressee{};
  std::optional<std::vector<std::string>> whisper_targets{};  // present: a whisper to these agents
  std::vector<tools::ToolImage> images{};                     // never saved in session files
  std::vector<ThinkingBlock> thinking_blocks{};
  RawBlocks raw_content_blocks{};  // replayed verbatim for the agent's own turns; shared by copies
  std::optional<TokenUsage> usage{};
  std::chrono::system_clock::time_point created_at = std::chrono::system_clock::now();

  bool operator==(const ChatMessage&) const = default;
};

ChatMessage assistant_message(std::string content, std::string agent_name);

}  // namespace zarn::llm
