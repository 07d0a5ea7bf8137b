/*
 * Maps a role to its wire word and builds an assistant message from a text and an agent name,
 * leaving the other parts at the defaults ChatMessage declares.
 */
#include "llm/message.hpp"

#include <utility>

namespace zarn::llm {

std::string_view role_word(MessageRole role) {
  switch (role) {
    case MessageRole::System: return "system";
    case MessageRole::User: return "user";
    case MessageRole::Assistant: return "assistant";
    case MessageRole::Tool: return "tool";
  }
  return "user";
}

ChatMessage assistant_message(std::string content, std::string agent_name) {
  ChatMessage message;
  message.role = MessageRole::Assistant;
  message.content = std::move(content);
  message.agent_name = std::move(agent_name);
  return message;
}

}  // namespace zarn::llm
