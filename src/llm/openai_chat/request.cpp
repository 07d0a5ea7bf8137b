#include "llm/openai_chat/request.hpp"

#include <cmath>
#include <utility>

#include "llm/image_body.hpp"
#include "llm/openai_effort.hpp"
#include "llm/request_helpers.hpp"
#include "platform/json/json.hpp"

namespace zarn::llm::openai_chat {
namespace {

using nlohmann::json;

constexpr std::string_view kDeepseekV4 = "deepseek-v4";
constexpr std::string_view kKimiK26 = "kimi-k2.6";

json number_or_null(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

json tool_call_object(const ToolCall& call) {
  return {{"id", call.id}, {"type", "function"}, {"function", {{"name", call.name}, {"arguments", call.arguments}}}};
}

}  // namespace

namespace {

// With a sink, long texts are written straight into the body rather than copied into the tree.
std::vector<json> convert_messages(std::span<const ChatMessage> messages, std::string_view own_agent,
                                   config::OtherAgentRole other_agent_role, BodySink* sink) {
  const std::string other_role(config::to_text(other_agent_role));
  std::vector<PendingTurn> pending;
  std::vector<json> out;
  for (const auto& message : messages) {
    switch (message.role) {
      case MessageRole::System: pending.push_back({"system", message.content}); break;
      case MessageRole::User: pending.push_back({"user", message.content, "[user] "}); break;
      case MessageRole::Assistant: {
        if (!message.tool_calls) {
          if (!message.agent_name || *message.agent_name == own_agent) {
            pending.push_back({"assistant", message.content});
          } else {
            pending.push_back({other_role, message.content, "[" + *message.agent_name + "] "});
          }
          break;
        }
        flush_pending_turns(pending, out, sink);
        json calls = json::array();
        for (const auto& call : *message.tool_calls) calls.push_back(tool_call_object(call));
        json assistant = {{"role", "assistant"}, {"tool_calls", std::move(calls)}};
        if (!message.content.empty()) assistant["content"] = shared_text_data(message.content, sink);
        out.push_back(std::move(assistant));
        break;
      }
      case MessageRole::Tool: {
        flush_pending_turns(pending, out, sink);
        json result = {{"role", "tool"}, {"content", shared_text_data(message.content, sink)}};
        if (message.tool_call_id) result["tool_call_id"] = *message.tool_call_id;
        out.push_back(std::move(result));
        break;
      }
    }
  }
  flush_pending_turns(pending, out, sink);
  return out;
}

}  // namespace

std::vector<json> convert_messages_openai_chat(std::span<const ChatMessage> messages, std::string_view own_agent,
                                               config::OtherAgentRole other_agent_role) {
  return convert_messages(messages, own_agent, other_agent_role, nullptr);
}

std::optional<std::string> openai_chat_reasoning_effort(bool enable_thinking,
                                                        std::optional<config::ThinkingEffort> effort,
                                                        std::string_view model) {
  if (!enable_thinking || model_matches_family(model, kKimiK26)) return std::nullopt;
  if (model_matches_family(model, kDeepseekV4)) {
    return std::string(effort == config::ThinkingEffort::Max ? "max" : "high");
  }
  return std::string(openai_effort_word(effort, supports_xhigh_effort(model_id_tail_lower(model))));
}

namespace {

json build_body(const ChatRequestOptions& options, std::span<const ChatMessage> messages,
                std::span<const tools::ToolDefinition> tools, const config::SamplingConfig& sampling, BodySink* sink) {
  json body = json::object();
  body["model"] = options.model;
  body["messages"] = convert_messages(messages, options.agent_name, options.other_agent_role, sink);
  body["stream"] = true;
  body["stream_options"] = {{"include_usage", true}};
  if (sampling.temperature) body["temperature"] = number_or_null(*sampling.temperature);
  if (sampling.top_p) body["top_p"] = number_or_null(*sampling.top_p);
  if (sampling.max_tokens) body["max_completion_tokens"] = *sampling.max_tokens;
  if (sampling.frequency_penalty) body["frequency_penalty"] = number_or_null(*sampling.frequency_penalty);
  if (sampling.presence_penalty) body["presence_penalty"] = number_or_null(*sampling.presence_penalty);
  if (sampling.stop_sequences) body["stop"] = json(*sampling.stop_sequences);
  if (auto effort = openai_chat_reasoning_effort(options.enable_thinking, options.thinking_effort, options.model)) {
    body["reasoning_effort"] = std::move(*effort);
  }
  // These services ignore reasoning_effort as an on/off switch, so they are told explicitly.
  if (model_matches_family(options.model, kDeepseekV4) || model_matches_family(options.model, kKimiK26)) {
    body["thinking"] = {{"type", options.enable_thinking ? "enabled" : "disabled"}};
    body["enable_thinking"] = options.enable_thinking;
  }
  if (options.enable_web_search) body["web_search_options"] = {{"search_context_size", "medium"}};
  if (!tools.empty()) {
    json defs = json::array();
    for (const auto& tool : tools) {
      defs.push_back({{"type", "function"},
                      {"function",
                       {{"name", tool.name}, {"description", tool.description}, {"parameters", tool.parameters}}}});
    }
    body["tools"] = std::move(defs);
  }
  return body;
}

}  // namespace

json openai_chat_body(const ChatRequestOptions& options, std::span<const ChatMessage> messages,
                      std::span<const tools::ToolDefinition> tools, const config::SamplingConfig& sampling) {
  return build_body(options, messages, tools, sampling, nullptr);
}

std::string write_openai_chat_body(const ChatRequestOptions& options, std::span<const ChatMessage> messages,
                                   std::span<const tools::ToolDefinition> tools,
                                   const config::SamplingConfig& sampling) {
  BodySink sink;
  return write_body_with_images(build_body(options, messages, tools, sampling, &sink), sink);
}

}  // namespace zarn::llm::openai_chat
