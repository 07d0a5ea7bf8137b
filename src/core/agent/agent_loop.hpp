#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/agent/turn_context.hpp"
#include "llm/message.hpp"
#include "llm/provider.hpp"

// The rounds of one agent run: ask the provider, stream its answer out as events, run the tool
// calls it asks for, and go round again until an answer without tool calls or the round limit.
//
//   run_agent_loop(context, conversation);   // blocks; the outcome is the final event it sent
//
// A run whose receiver has gone stops before its next tool round and before its next provider
// request, so an abandoned run does not go on changing files.
namespace zarn::core::agent {

// What one provider answer leaves behind.
// Its text is in the context's journal, where a failed answer leaves it for the run's owner.
struct StreamResult {
  std::vector<llm::ToolCall> tool_calls;
  std::vector<llm::ServerToolUse> server_tool_uses;
  std::vector<llm::ThinkingBlock> thinking_blocks;
  std::vector<nlohmann::json> raw_content_blocks;
  std::vector<llm::RawBlocks::StreamedText> streamed_texts;  // blocks whose text is a stretch of `text`
  std::optional<std::string> error;
  std::optional<llm::TokenUsage> usage;
};

// Reads one answer, sending the streamed events and growing the text in the journal. Stops
// early, as if the stream had ended, when the receiver is gone.
StreamResult read_answer_stream(llm::LlmStream& stream, AgentTurnContext& context);

// "Model refused to respond (safety refusal, category: {}): {}", the parts present.
std::string refusal_text(const std::optional<std::string>& category, const std::optional<std::string>& explanation);

// "Tool call loop exceeded maximum of {} rounds".
std::string round_limit_text(std::uint32_t max_tool_rounds);

void run_agent_loop(AgentTurnContext& context, std::vector<llm::ChatMessage>& conversation);

}  // namespace zarn::core::agent
