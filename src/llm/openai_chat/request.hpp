#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/records.hpp"
#include "llm/message.hpp"
#include "llm/openai_request_options.hpp"
#include "tools/definition.hpp"

// The Chat Completions request body.
//
//   ChatRequestOptions options{.model = "gpt-5.4", .agent_name = "alice", .enable_thinking = true};
//   std::string wire = write_openai_chat_body(options, history, tools, agent.sampling);
namespace zarn::llm::openai_chat {

// What the body depends on besides the call's arguments.
using ChatRequestOptions = OpenAiRequestOptions;

// The `reasoning_effort` word, or nothing when thinking is off or the model takes none.
std::optional<std::string> openai_chat_reasoning_effort(bool enable_thinking,
                                                        std::optional<config::ThinkingEffort> effort,
                                                        std::string_view model);

// The body as compact JSON with sorted keys: what goes on the wire.
std::string write_openai_chat_body(const ChatRequestOptions& options, std::span<const ChatMessage> messages,
                                   std::span<const tools::ToolDefinition> tools,
                                   const config::SamplingConfig& sampling);

}  // namespace zarn::llm::openai_chat
