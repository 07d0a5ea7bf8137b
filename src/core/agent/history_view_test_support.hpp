/*
 * Builds messages in small layers and flattens them back to text. The system and tool-call
 * builders start from a simpler builder and change one field, so a change in user() or answer()
 * reaches them too. The summary reads the role, the author and the optional fields, so two
 * messages that differ only in another field give the same line.
 */
#pragma once

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "llm/message.hpp"

// Short builders for conversation messages, and a one-line summary of a message so that tests
// can compare whole histories as tables of text.
namespace zarn::core::agent::testing {

using llm::ChatMessage;
using llm::MessageRole;
using llm::ToolCall;

inline ChatMessage user(std::string content) {
  ChatMessage message;
  message.role = MessageRole::User;
  message.content = std::move(content);
  return message;
}

inline ChatMessage system_message(std::string content) {
  ChatMessage message = user(std::move(content));
  message.role = MessageRole::System;
  return message;
}

inline ChatMessage answer(std::string author, std::string content) {
  return llm::assistant_message(std::move(content), std::move(author));
}

// Sets the list even when tool_calls is empty, so summary() then ends in " []", while a plain
// answer() shows no brackets.
inline ChatMessage calls(std::string author, std::string content, std::vector<ToolCall> tool_calls) {
  ChatMessage message = answer(std::move(author), std::move(content));
  message.tool_calls = std::move(tool_calls);
  return message;
}

inline ToolCall call(std::string id, std::string name, std::string arguments) {
  return {std::move(id), std::move(name), std::move(arguments)};
}

inline ChatMessage result(std::string tool, std::string id, std::string content) {
  ChatMessage message;
  message.role = MessageRole::Tool;
  message.agent_name = std::move(tool);
  message.tool_call_id = std::move(id);
  message.content = std::move(content);
  return message;
}

// "assistant bob: text [r1:read_file {...}]", "tool read_file #r1: text", with addressee and
// whisper targets appended when present.
inline std::string summary(const ChatMessage& message) {
  std::string line =
      fmt::format("{} {}: {}", llm::role_word(message.role), message.agent_name.value_or("-"), message.content);
  if (message.tool_calls) {
    std::vector<std::string> parts;
    // Each call becomes "id:name arguments"; two calls are joined as "[r1:read_file {...};
    // r2:shell {...}]".
    for (const ToolCall& c : *message.tool_calls) parts.push_back(c.id + ":" + c.name + " " + c.arguments);
    line += fmt::format(" [{}]", fmt::join(parts, "; "));
  }
  if (message.tool_call_id) {
    // Replaces the line instead of extending it, because the call id belongs before the colon. A
    // bracketed call list added above is dropped here.
    line = fmt::format("{} {} #{}: {}", llm::role_word(message.role), message.agent_name.value_or("-"),
                       *message.tool_call_id, message.content);
  }
  // Suffixes come after the possible replacement above, otherwise a tool result would lose them.
  // An addressee bob gives " >bob", and two whisper targets give " (whisper bob,carol)".
  if (message.addressee) line += " >" + *message.addressee;
  if (message.whisper_targets) line += fmt::format(" (whisper {})", fmt::join(*message.whisper_targets, ","));
  return line;
}

inline std::vector<std::string> summaries(const std::vector<ChatMessage>& messages) {
  std::vector<std::string> lines;
  for (const ChatMessage& message : messages) lines.push_back(summary(message));
  return lines;
}

}  // namespace zarn::core::agent::testing
