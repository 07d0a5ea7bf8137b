#include "llm/anthropic/request.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "llm/image_body.hpp"
#include "llm/request_helpers.hpp"
#include "platform/json/json.hpp"
#include "platform/log/log.hpp"

namespace zarn::llm::anthropic {
namespace {

using config::ThinkingEffort;
using nlohmann::json;

constexpr std::string_view kLogTarget = "zarn_llm::anthropic";

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// The model families the per-model rules test.
struct ModelTraits {
  bool frontier;  // "fable" or "mythos"
  bool opus;
  bool sonnet;
  bool haiku;
  bool v5;
  bool v6;
  bool v7;

  explicit ModelTraits(std::string_view model)
      : frontier(contains(model, "fable") || contains(model, "mythos")),
        opus(contains(model, "opus")),
        sonnet(contains(model, "sonnet")),
        haiku(contains(model, "haiku")),
        v5(claude_version_at_least(model, 5)),
        v6(claude_version_at_least(model, 6)),
        v7(claude_version_at_least(model, 7)) {}
};

std::optional<std::uint32_t> parse_version_piece(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (error != std::errc{} || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

// Tool input must be an object on the wire; anything else the model produced becomes {}.
json tool_input_of(const ToolCall& call) {
  auto parsed = platform::json::parse_json(call.arguments);
  if (parsed && parsed->is_object()) return std::move(*parsed);
  return json::object();
}

json tool_use_block(const ToolCall& call) {
  return {{"type", "tool_use"}, {"id", call.id}, {"name", call.name}, {"input", tool_input_of(call)}};
}

json text_block(const std::string& text, BodySink* sink) { return {{"type", "text"}, {"text", text_data(text, sink)}}; }

json thinking_block(const ThinkingBlock& block, BodySink* sink) {
  if (const auto* thinking = std::get_if<Thinking>(&block)) {
    return {{"type", "thinking"},
            {"thinking", text_data(thinking->thinking, sink)},
            {"signature", text_data(thinking->signature, sink)}};
  }
  return {{"type", "redacted_thinking"}, {"data", text_data(std::get<RedactedThinking>(block).data, sink)}};
}

json assistant_blocks(json blocks) { return {{"role", "assistant"}, {"content", std::move(blocks)}}; }

void append_text_and_tool_uses(json& blocks, const ChatMessage& message, BodySink* sink) {
  if (!message.content.empty()) blocks.push_back(text_block(message.content, sink));
  for (const auto& call : *message.tool_calls) blocks.push_back(tool_use_block(call));
}

json tool_result_message(const ChatMessage& message, BodySink* sink) {
  json content;
  if (message.images.empty()) {
    content = shared_text_data(message.content, sink);
  } else {
    content = json::array();
    for (const auto& image : message.images) {
      content.push_back({{"type", "image"},
                         {"source",
                          {{"type", "base64"}, {"media_type", image.media_type}, {"data", image_data(image, sink)}}}});
    }
    content.push_back(text_block(message.content, sink));
  }
  json result = {{"type", "tool_result"}, {"content", std::move(content)}};
  if (message.tool_call_id) result["tool_use_id"] = *message.tool_call_id;
  return {{"role", "user"}, {"content", json::array({std::move(result)})}};
}

json temperature_value(double configured, bool enable_thinking) {
  if (enable_thinking) {
    if (std::fabs(configured - 1.0) > std::numeric_limits<double>::epsilon()) {
      platform::log::warn(kLogTarget,
                          fmt::format("Anthropic: thinking enabled, overriding temperature {} to 1.0", configured));
    }
    return 1.0;
  }
  if (!std::isfinite(configured)) return nullptr;
  return std::clamp(configured, 0.0, 1.0);
}

std::uint32_t default_max_tokens(const ModelTraits& model) {
  if (model.frontier || (model.opus && model.v6)) return 128000;
  if ((model.opus || model.sonnet || model.haiku) && model.v5) return 64000;
  return 32000;
}

std::uint32_t thinking_budget(std::optional<ThinkingEffort> effort) {
  if (!effort) return 8192;
  switch (*effort) {
    case ThinkingEffort::Low: return 1024;
    case ThinkingEffort::Medium: return 8192;
    case ThinkingEffort::High:
    case ThinkingEffort::Xhigh:
    case ThinkingEffort::Max: return 32768;
  }
  return 8192;
}

}  // namespace

bool claude_version_at_least(std::string_view model, std::uint32_t minor) {
  std::string_view rest;
  bool found = false;
  for (const std::string_view family : {"opus", "sonnet", "haiku"}) {
    if (const auto at = model.find(family); at != std::string_view::npos) {
      rest = model.substr(at + family.size());
      found = true;
      break;
    }
  }
  if (!found) return false;
  while (rest.starts_with('-')) rest.remove_prefix(1);
  const auto major_end = rest.find_first_of("-@");
  if (major_end == std::string_view::npos) return false;  // no minor piece
  const auto major = parse_version_piece(rest.substr(0, major_end));
  rest.remove_prefix(major_end + 1);
  const auto found_minor = parse_version_piece(rest.substr(0, rest.find_first_of("-@")));
  if (!major || !found_minor) return false;
  return *major > 4 || (*major == 4 && *found_minor >= minor);
}

namespace {

ConvertedMessages convert_messages(std::span<const ChatMessage> messages, std::string_view own_agent,
                                   config::OtherAgentRole other_agent_role, BodySink* sink) {
  ConvertedMessages converted;
  std::vector<PendingTurn> pending;
  auto& out = converted.messages;
  const auto append = [&](json message) {
    flush_pending_turns(pending, out, sink);
    out.push_back(std::move(message));
  };
  for (const auto& message : messages) {
    switch (message.role) {
      case MessageRole::System:
        if (converted.system) {
          *converted.system += "\n\n";
          *converted.system += message.content;
        } else {
          converted.system = message.content;
        }
        break;
      case MessageRole::User: pending.push_back({"user", message.content, "[user] "}); break;
      case MessageRole::Assistant: {
        const bool other_agent = message.agent_name && *message.agent_name != own_agent;
        if (other_agent) {
          if (!message.tool_calls) {
            pending.push_back({std::string(config::to_text(other_agent_role)), message.content,
                               "[" + *message.agent_name + "] "});
          } else {
            json blocks = json::array();
            append_text_and_tool_uses(blocks, message, sink);
            append(assistant_blocks(std::move(blocks)));
          }
        } else if (!message.raw_content_blocks.empty()) {
          append(assistant_blocks(json(message.raw_content_blocks.items())));  // texts in place
        } else if (!message.tool_calls) {
          pending.push_back({"assistant", message.content});
        } else {
          json blocks = json::array();
          for (const auto& block : message.thinking_blocks) blocks.push_back(thinking_block(block, sink));
          append_text_and_tool_uses(blocks, message, sink);
          append(assistant_blocks(std::move(blocks)));
        }
        break;
      }
      case MessageRole::Tool: append(tool_result_message(message, sink)); break;
    }
  }
  flush_pending_turns(pending, out, sink);
  return converted;
}

}  // namespace

ConvertedMessages convert_messages_anthropic(std::span<const ChatMessage> messages, std::string_view own_agent,
                                             config::OtherAgentRole other_agent_role) {
  return convert_messages(messages, own_agent, other_agent_role, nullptr);
}

json anthropic_sampling_params(const config::SamplingConfig& sampling, std::string_view model,
                               bool enable_thinking) {
  const ModelTraits traits(model);
  json params = json::object();
  params["max_tokens"] = sampling.max_tokens.value_or(default_max_tokens(traits));
  const bool takes_no_sampling = traits.frontier || (traits.opus && traits.v7);
  if (takes_no_sampling) {
    if (sampling.temperature || sampling.top_p || sampling.top_k) {
      platform::log::warn(kLogTarget, fmt::format("Anthropic: model {} does not accept temperature/top_p/top_k; "
                                                  "ignoring configured sampling parameters",
                                                  model));
    }
  } else {
    if (sampling.temperature) params["temperature"] = temperature_value(*sampling.temperature, enable_thinking);
    if (sampling.top_p) params["top_p"] = *sampling.top_p;
    if (sampling.top_k) params["top_k"] = *sampling.top_k;
  }
  if (sampling.stop_sequences) params["stop_sequences"] = *sampling.stop_sequences;
  return params;
}

std::optional<json> anthropic_thinking_param(bool enable_thinking, std::optional<ThinkingEffort> effort,
                                             std::string_view model) {
  if (!enable_thinking) return std::nullopt;
  const ModelTraits traits(model);
  if (traits.frontier || ((traits.opus || traits.sonnet) && traits.v6)) {
    return json{{"type", "adaptive"}, {"display", "summarized"}};
  }
  return json{{"type", "enabled"}, {"budget_tokens", thinking_budget(effort)}};
}

std::optional<json> anthropic_output_config(bool enable_thinking, std::optional<ThinkingEffort> effort,
                                            std::string_view model) {
  if (!enable_thinking || !effort) return std::nullopt;
  const ModelTraits traits(model);
  const bool adaptive_family = traits.frontier || ((traits.opus || traits.sonnet) && traits.v6);
  if (!adaptive_family && !(traits.opus && traits.v5)) return std::nullopt;
  std::string_view word = "high";
  switch (*effort) {
    case ThinkingEffort::Low: word = "low"; break;
    case ThinkingEffort::Medium: word = "medium"; break;
    case ThinkingEffort::High: word = "high"; break;
    case ThinkingEffort::Xhigh: word = traits.frontier || (traits.opus && traits.v7) ? "xhigh" : "high"; break;
    case ThinkingEffort::Max: word = adaptive_family ? "max" : "high"; break;
  }
  return json{{"effort", word}};
}

std::vector<json> anthropic_tool_defs(std::span<const tools::ToolDefinition> tools) {
  std::vector<json> defs;
  defs.reserve(tools.size());
  for (const auto& tool : tools) {
    defs.push_back({{"name", tool.name}, {"description", tool.description}, {"input_schema", tool.parameters}});
  }
  return defs;
}

namespace {

json build_body(const AnthropicRequestOptions& options, std::span<const ChatMessage> messages,
                std::span<const tools::ToolDefinition> tools, const config::SamplingConfig& sampling,
                BodySink* sink) {
  auto converted = convert_messages(messages, options.agent_name, options.other_agent_role, sink);
  json body = json::object();
  body["messages"] = std::move(converted.messages);
  body["stream"] = true;
  if (converted.system) body["system"] = text_data(std::move(*converted.system), sink);
  body.update(anthropic_sampling_params(sampling, options.model, options.enable_thinking));
  if (auto thinking = anthropic_thinking_param(options.enable_thinking, options.thinking_effort, options.model)) {
    body["thinking"] = std::move(*thinking);
  }
  if (auto output = anthropic_output_config(options.enable_thinking, options.thinking_effort, options.model)) {
    body["output_config"] = std::move(*output);
  }
  if (!tools.empty() || options.enable_web_search) {
    auto defs = anthropic_tool_defs(tools);
    if (options.enable_web_search) defs.push_back({{"type", "web_search_20250305"}, {"name", "web_search"}});
    body["tools"] = std::move(defs);
  }
  return body;
}

}  // namespace

json anthropic_body(const AnthropicRequestOptions& options, std::span<const ChatMessage> messages,
                    std::span<const tools::ToolDefinition> tools, const config::SamplingConfig& sampling) {
  return build_body(options, messages, tools, sampling, nullptr);
}

std::string write_anthropic_body(const AnthropicRequestOptions& options, std::span<const ChatMessage> messages,
                                 std::span<const tools::ToolDefinition> tools, const config::SamplingConfig& sampling,
                                 const json& extra_keys) {
  BodySink images;
  auto body = build_body(options, messages, tools, sampling, &images);
  body.update(extra_keys);
  return write_body_with_images(body, images);
}

}  // namespace zarn::llm::anthropic
