/*
 * Builds the JSON body of a streaming chat request. body_head collects the settings, sampling
 * values and tool definitions in a JSON tree, and write_openai_chat_body passes that tree on
 * together with a callback that writes the conversation through write_messages. Plain text turns
 * are queued there and flushed before an object is written directly, which keeps the conversation
 * in order. The model id decides which reasoning keys appear.
 */
#include "llm/openai_chat/request.hpp"

#include <cmath>
#include <utility>

#include "llm/openai_effort.hpp"
#include "llm/request_helpers.hpp"
#include "platform/json/json.hpp"

namespace zarn::llm::openai_chat {
namespace {

using nlohmann::json;
using platform::json::JsonWriter;
using platform::json::TreeMembers;

constexpr std::string_view kDeepseekV4 = "deepseek-v4";
constexpr std::string_view kKimiK26 = "kimi-k2.6";

// JSON has no NaN or infinity, so such a value becomes an explicit null and its key stays in the
// body.
json number_or_null(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

// The arguments go out as one string, not as nested JSON, so even broken text such as `{` is just
// escaped.
json tool_call_object(const ToolCall& call) {
  return {{"id", call.id}, {"type", "function"}, {"function", {{"name", call.name}, {"arguments", call.arguments}}}};
}

}  // namespace

namespace {

// Writes the `messages` array, keys in sorted order as a tree would hold them.
void write_messages(JsonWriter& out, std::span<const ChatMessage> messages, std::string_view own_agent,
                    config::OtherAgentRole other_agent_role) {
  const std::string other_role(config::to_text(other_agent_role));
  // Text turns wait here so that neighbours of one role can be joined: user turns "hi" and "all"
  // become "[user] hi\n\n[user] all" in a single message.
  std::vector<PendingTurn> pending;
  out.begin_array();
  for (const auto& message : messages) {
    switch (message.role) {
      case MessageRole::System: pending.push_back({"system", message.content}); break;
      case MessageRole::User: pending.push_back({"user", message.content, "[user] "}); break;
      case MessageRole::Assistant: {
        // The test is for presence, not content: an empty list also takes the tool-call path and
        // is written as `[]`.
        if (!message.tool_calls) {
          // A turn without an agent name counts as this agent's own and gets no label.
          if (!message.agent_name || *message.agent_name == own_agent) {
            pending.push_back({"assistant", message.content});
          } else {
            pending.push_back({other_role, message.content, "[" + *message.agent_name + "] "});
          }
          break;
        }
        // Queued turns are older than this one, so they must be written first. A tool-call turn
        // keeps the assistant role without a label, even when another agent made it.
        flush_pending_turns(pending, out);
        out.begin_object();
        // Keys are written by hand in sorted order: content, role, tool_calls. Empty content
        // leaves its key out.
        if (!message.content.empty()) out.key("content").string(message.content);
        out.key("role").string("assistant").key("tool_calls").begin_array();
        for (const auto& call : *message.tool_calls) out.value(tool_call_object(call));
        out.end_array().end_object();
        break;
      }
      case MessageRole::Tool: {
        flush_pending_turns(pending, out);
        // Each result is an object of its own and is never joined with another. Empty content is
        // still written, and images are not.
        out.begin_object().key("content").string(message.content).key("role").string("tool");
        if (message.tool_call_id) out.key("tool_call_id").string(*message.tool_call_id);
        out.end_object();
        break;
      }
    }
  }
  // Turns after the last tool message are still queued and would be lost without this.
  flush_pending_turns(pending, out);
  out.end_array();
}

}  // namespace

std::optional<std::string> openai_chat_reasoning_effort(bool enable_thinking,
                                                        std::optional<config::ThinkingEffort> effort,
                                                        std::string_view model) {
  if (!enable_thinking || model_matches_family(model, kKimiK26)) return std::nullopt;
  if (model_matches_family(model, kDeepseekV4)) {
    // No effort compares unequal to Max, so it gives "high", as Low and Medium do.
    return std::string(effort == config::ThinkingEffort::Max ? "max" : "high");
  }
  // The xhigh list is case-sensitive, hence the lowered tail: "vendor/GPT-5.4" is looked up as
  // "gpt-5.4".
  return std::string(openai_effort_word(effort, supports_xhigh_effort(model_id_tail_lower(model))));
}

namespace {

// Every key of the body but `messages`.
json body_head(const ChatRequestOptions& options, std::span<const tools::ToolDefinition> tools,
               const config::SamplingConfig& sampling) {
  // This object type sorts its keys, so the order of the assignments below does not affect the
  // output.
  json body = json::object();
  body["model"] = options.model;
  body["stream"] = true;
  body["stream_options"] = {{"include_usage", true}};
  if (sampling.temperature) body["temperature"] = number_or_null(*sampling.temperature);
  if (sampling.top_p) body["top_p"] = number_or_null(*sampling.top_p);
  if (sampling.max_tokens) body["max_completion_tokens"] = *sampling.max_tokens;
  if (sampling.frequency_penalty) body["frequency_penalty"] = number_or_null(*sampling.frequency_penalty);
  if (sampling.presence_penalty) body["presence_penalty"] = number_or_null(*sampling.presence_penalty);
  // A configured but empty list is sent as `[]`; only an unset one omits the key.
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

std::string write_openai_chat_body(const ChatRequestOptions& options, std::span<const ChatMessage> messages,
                                   std::span<const tools::ToolDefinition> tools,
                                   const config::SamplingConfig& sampling) {
  // The messages bypass the tree, so write_messages has to keep the sorted key order itself.
  return write_request_body(body_head(options, tools, sampling), messages, "messages", [&](JsonWriter& out, TreeMembers&) {
    write_messages(out, messages, options.agent_name, options.other_agent_role);
  });
}

}  // namespace zarn::llm::openai_chat
