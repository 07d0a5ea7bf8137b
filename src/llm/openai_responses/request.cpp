#include "llm/openai_responses/request.hpp"

#include <cmath>
#include <utility>

#include "llm/image_body.hpp"
#include "llm/openai_effort.hpp"
#include "llm/request_helpers.hpp"
#include "platform/json/json.hpp"

namespace zarn::llm::openai_responses {
namespace {

using nlohmann::json;

json number_or_null(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

// With a sink, long texts are written straight into the body rather than copied into the tree.
json message_item(std::string_view role, json text) {
  if (role == "assistant") {
    return {{"type", "message"},
            {"role", "assistant"},
            {"content", json::array({{{"type", "output_text"}, {"text", std::move(text)}}})},
            {"status", "completed"}};
  }
  return {{"type", "message"}, {"role", role == "developer" ? "developer" : "user"}, {"content", std::move(text)}};
}

void flush(std::vector<PendingTurn>& pending, std::vector<json>& out, BodySink* sink) {
  if (pending.empty()) return;
  for (auto& turn : merge_turn_pieces(std::exchange(pending, {}))) {
    out.push_back(message_item(turn.role, text_data(std::move(turn.text), sink)));
  }
}

json function_result(const ChatMessage& message, BodySink* sink) {
  json output;
  if (message.images.empty()) {
    output = shared_text_data(message.content, sink);
  } else {
    output = json::array();
    for (const auto& image : message.images) {
      output.push_back({{"type", "input_image"},
                        {"image_url", "data:" + image.media_type + ";base64," + base64_encode(image.data)},
                        {"detail", "auto"}});
    }
    output.push_back({{"type", "input_text"}, {"text", shared_text_data(message.content, sink)}});
  }
  json item = {{"type", "function_call_output"}, {"output", std::move(output)}};
  if (message.tool_call_id) item["call_id"] = *message.tool_call_id;
  return item;
}

std::vector<json> convert_input(std::span<const ChatMessage> messages, std::string_view own_agent,
                                config::OtherAgentRole other_agent_role, BodySink* sink) {
  const std::string other_role(config::to_text(other_agent_role));
  std::vector<PendingTurn> pending;
  std::vector<json> out;
  for (const auto& message : messages) {
    switch (message.role) {
      case MessageRole::System: pending.push_back({"developer", message.content}); break;
      case MessageRole::User: pending.push_back({"user", message.content, "[user] "}); break;
      case MessageRole::Assistant:
        if (!message.tool_calls) {
          if (!message.agent_name || *message.agent_name == own_agent) {
            pending.push_back({"assistant", message.content});
          } else {
            pending.push_back({other_role, message.content, "[" + *message.agent_name + "] "});
          }
          break;
        }
        flush(pending, out, sink);
        if (!message.content.empty()) out.push_back(message_item("assistant", shared_text_data(message.content, sink)));
        for (const auto& call : *message.tool_calls) {
          out.push_back({{"type", "function_call"},
                         {"call_id", call.id},
                         {"name", call.name},
                         {"arguments", call.arguments},
                         {"status", "completed"}});
        }
        break;
      case MessageRole::Tool:
        flush(pending, out, sink);
        out.push_back(function_result(message, sink));
        break;
    }
  }
  flush(pending, out, sink);
  return out;
}

}  // namespace

std::vector<json> convert_input_openai_responses(std::span<const ChatMessage> messages, std::string_view own_agent,
                                                 config::OtherAgentRole other_agent_role) {
  return convert_input(messages, own_agent, other_agent_role, nullptr);
}

std::optional<json> openai_responses_reasoning(bool enable_thinking, std::optional<config::ThinkingEffort> effort,
                                               std::string_view model) {
  if (!enable_thinking) return std::nullopt;
  return json{{"effort", openai_effort_word(effort, supports_xhigh_effort(model))}, {"summary", "auto"}};
}

namespace {

json build_body(const ResponsesRequestOptions& options, std::span<const ChatMessage> messages,
                std::span<const tools::ToolDefinition> tools, const config::SamplingConfig& sampling, BodySink* sink) {
  json body = json::object();
  body["model"] = options.model;
  body["input"] = convert_input(messages, options.agent_name, options.other_agent_role, sink);
  body["stream"] = true;
  if (sampling.temperature) body["temperature"] = number_or_null(*sampling.temperature);
  if (sampling.top_p) body["top_p"] = number_or_null(*sampling.top_p);
  if (sampling.max_tokens) body["max_output_tokens"] = *sampling.max_tokens;
  if (auto reasoning = openai_responses_reasoning(options.enable_thinking, options.thinking_effort, options.model)) {
    body["reasoning"] = std::move(*reasoning);
  }
  if (!tools.empty() || options.enable_web_search) {
    json defs = json::array();
    for (const auto& tool : tools) {
      defs.push_back({{"type", "function"},
                      {"name", tool.name},
                      {"description", tool.description},
                      {"parameters", tool.parameters},
                      {"strict", false}});
    }
    if (options.enable_web_search) defs.push_back({{"type", "web_search"}});
    body["tools"] = std::move(defs);
  }
  return body;
}

}  // namespace

json openai_responses_body(const ResponsesRequestOptions& options, std::span<const ChatMessage> messages,
                           std::span<const tools::ToolDefinition> tools, const config::SamplingConfig& sampling) {
  return build_body(options, messages, tools, sampling, nullptr);
}

std::string write_openai_responses_body(const ResponsesRequestOptions& options, std::span<const ChatMessage> messages,
                                        std::span<const tools::ToolDefinition> tools,
                                        const config::SamplingConfig& sampling) {
  BodySink sink;
  return write_body_with_images(build_body(options, messages, tools, sampling, &sink), sink);
}

}  // namespace zarn::llm::openai_responses
