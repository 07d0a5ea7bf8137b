#include "llm/google/request.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "llm/image_body.hpp"
#include "llm/request_helpers.hpp"
#include "platform/json/json.hpp"
#include "llm/google/search_tool.hpp"

namespace zarn::llm::google {
namespace {

using nlohmann::json;

constexpr std::string_view kUserRole = "user";
constexpr std::string_view kModelRole = "model";

std::string display_name(const tools::ToolImage& image) { return image.file_name.value_or("image"); }

json number_or_null(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

json parsed_or_null(std::string_view text) {
  auto parsed = platform::json::parse_json(text);
  return parsed ? std::move(*parsed) : json(nullptr);
}

// Any JSON value the tool printed goes as it is; anything else is wrapped.
json result_value(const std::string& content) {
  auto parsed = platform::json::parse_json(content);
  if (parsed) return std::move(*parsed);
  return json{{"result", content}};
}

json function_call_part(const ToolCall& call) {
  json part = {{"functionCall", {{"name", call.name}, {"args", parsed_or_null(call.arguments)}}}};
  if (call.thought_signature) part["thoughtSignature"] = *call.thought_signature;
  return part;
}

class ContentBuilder {
 public:
  ContentBuilder(const GeminiRequestOptions& options, BodySink* sink) : options_(options), sink_(sink) {}

  void add(const ChatMessage& message) {
    switch (message.role) {
      case MessageRole::System: return;
      case MessageRole::Tool: return add_tool_result(message);
      case MessageRole::Assistant:
        flush_responses();
        return add_assistant(message);
      case MessageRole::User:
        flush_responses();
        pending_.push_back({std::string(kUserRole), message.content, "[user] "});
        return;
    }
  }

  std::vector<json> finish() && {
    flush_responses();
    flush_turns();
    return std::move(contents_);
  }

 private:
  void add_tool_result(const ChatMessage& message) {
    flush_turns();
    const std::string name = message.agent_name.value_or("unknown");
    if (message.images.empty()) {
      json response = {{"name", name}, {"response", result_value(message.content)}};
      if (options_.base_has_v1beta && message.tool_call_id) response["id"] = *message.tool_call_id;
      responses_.push_back({{"functionResponse", std::move(response)}});
      return;
    }
    if (options_.base_has_v1beta) {
      json parts = json::array();
      for (const auto& image : message.images) {
        parts.push_back({{"inlineData",
                          {{"displayName", display_name(image)},
                           {"mimeType", image.media_type},
                           {"data", image_data(image, sink_)}}}});
      }
      json response = {{"name", name},
                       {"response", {{"image_ref", {{"$ref", display_name(message.images.front())}}}}},
                       {"parts", std::move(parts)}};
      if (message.tool_call_id) response["id"] = *message.tool_call_id;
      responses_.push_back({{"functionResponse", std::move(response)}});
      return;
    }
    // Older roots know no images inside a response: they follow it in the same content.
    responses_.push_back({{"functionResponse", {{"name", name}, {"response", result_value(message.content)}}}});
    for (const auto& image : message.images) {
      responses_.push_back({{"inlineData", {{"mimeType", image.media_type}, {"data", image_data(image, sink_)}}}});
    }
  }

  void add_assistant(const ChatMessage& message) {
    if (message.tool_calls) {
      flush_turns();
      json parts = json::array();
      if (!message.content.empty()) parts.push_back({{"text", shared_text_data(message.content, sink_)}});
      for (const auto& call : *message.tool_calls) parts.push_back(function_call_part(call));
      contents_.push_back({{"role", kModelRole}, {"parts", std::move(parts)}});
      return;
    }
    if (!message.agent_name || *message.agent_name == options_.agent_name) {
      pending_.push_back({std::string(kModelRole), message.content});
      return;
    }
    const std::string_view role = options_.other_agent_role == config::OtherAgentRole::User ? kUserRole : kModelRole;
    pending_.push_back({std::string(role), message.content, "[" + *message.agent_name + "] "});
  }

  void flush_turns() {
    if (pending_.empty()) return;
    for (auto& turn : merge_turn_pieces(std::exchange(pending_, {}))) {
      contents_.push_back({{"role", std::move(turn.role)}, {"parts", json::array({{{"text", text_data(std::move(turn.text), sink_)}}})}});
    }
  }

  void flush_responses() {
    if (responses_.empty()) return;
    json parts(json::value_t::array);
    for (auto& part : responses_) parts.push_back(std::move(part));
    contents_.push_back({{"role", kUserRole}, {"parts", std::move(parts)}});
    responses_.clear();
  }

  const GeminiRequestOptions& options_;
  BodySink* sink_;
  std::vector<json> contents_;
  std::vector<PendingTurn> pending_;
  std::vector<json> responses_;
};

std::vector<json> convert_contents(std::span<const ChatMessage> messages, const GeminiRequestOptions& options,
                                   BodySink* sink) {
  ContentBuilder builder(options, sink);
  for (const auto& message : messages) builder.add(message);
  return std::move(builder).finish();
}

std::optional<std::string> system_text(std::span<const ChatMessage> messages) {
  std::optional<std::string> text;
  for (const auto& message : messages) {
    if (message.role != MessageRole::System) continue;
    if (text) {
      text->append("\n\n").append(message.content);
    } else {
      text = message.content;
    }
  }
  return text;
}

json build_body(const GeminiRequestOptions& options, std::span<const ChatMessage> messages,
                std::span<const tools::ToolDefinition> tools, const config::SamplingConfig& sampling, BodySink* sink) {
  json contents(json::value_t::array);
  for (auto& content : convert_contents(messages, options, sink)) contents.push_back(std::move(content));
  json body = {{"contents", std::move(contents)}};
  if (auto system = system_text(messages)) {
    body["systemInstruction"] = {{"parts", json::array({{{"text", std::move(*system)}}})}};
  }
  if (auto generation = gemini_generation_config(sampling, options)) body["generationConfig"] = std::move(*generation);
  if (auto declared = gemini_tools(tools, options.enable_web_search)) body["tools"] = std::move(*declared);
  return body;
}

}  // namespace

std::vector<json> convert_contents_gemini(std::span<const ChatMessage> messages, const GeminiRequestOptions& options) {
  return convert_contents(messages, options, nullptr);
}

json gemini_thinking_config(std::string_view model, std::optional<config::ThinkingEffort> effort) {
  using config::ThinkingEffort;
  json thinking = {{"includeThoughts", true}};
  if (model.find("gemini-2.5") != std::string_view::npos) {
    std::int64_t budget = -1;  // the service picks
    if (effort) {
      switch (*effort) {
        case ThinkingEffort::Low: budget = 1024; break;
        case ThinkingEffort::Medium: budget = 8192; break;
        case ThinkingEffort::High:
        case ThinkingEffort::Xhigh:
        case ThinkingEffort::Max: budget = 24576; break;
      }
    }
    thinking["thinkingBudget"] = budget;
    return thinking;
  }
  std::string_view level = "high";
  if (effort == ThinkingEffort::Low) level = "low";
  if (effort == ThinkingEffort::Medium) level = "medium";
  thinking["thinkingLevel"] = level;
  return thinking;
}

std::optional<json> gemini_generation_config(const config::SamplingConfig& sampling,
                                             const GeminiRequestOptions& options) {
  json config = json::object();
  if (sampling.temperature) config["temperature"] = number_or_null(*sampling.temperature);
  if (sampling.top_p) config["topP"] = number_or_null(*sampling.top_p);
  if (sampling.top_k) config["topK"] = *sampling.top_k;
  if (sampling.max_tokens) config["maxOutputTokens"] = *sampling.max_tokens;
  if (sampling.frequency_penalty) config["frequencyPenalty"] = number_or_null(*sampling.frequency_penalty);
  if (sampling.presence_penalty) config["presencePenalty"] = number_or_null(*sampling.presence_penalty);
  if (sampling.stop_sequences) config["stopSequences"] = *sampling.stop_sequences;
  if (options.enable_thinking) config["thinkingConfig"] = gemini_thinking_config(options.model, options.thinking_effort);
  if (config.empty()) return std::nullopt;
  return config;
}

std::optional<json> gemini_tools(std::span<const tools::ToolDefinition> tools, bool enable_web_search) {
  json declared = json::array();
  if (!tools.empty()) {
    json declarations = json::array();
    // `parameters` takes only Google's OpenAPI subset and refuses `additionalProperties`, `$schema`,
    // `$ref` and more, which the built-in and MCP tools' JSON Schemas hold; this field takes them.
    for (const auto& tool : tools) {
      declarations.push_back(
          {{"name", tool.name}, {"description", tool.description}, {"parametersJsonSchema", tool.parameters}});
    }
    declared.push_back({{"functionDeclarations", std::move(declarations)}});
  }
  if (enable_web_search) declared.push_back({{std::string(google::kGoogleSearch), json::object()}});
  if (declared.empty()) return std::nullopt;
  return declared;
}

json gemini_body(const GeminiRequestOptions& options, std::span<const ChatMessage> messages,
                 std::span<const tools::ToolDefinition> tools, const config::SamplingConfig& sampling) {
  return build_body(options, messages, tools, sampling, nullptr);
}

std::string write_gemini_body(const GeminiRequestOptions& options, std::span<const ChatMessage> messages,
                              std::span<const tools::ToolDefinition> tools, const config::SamplingConfig& sampling) {
  BodySink images;
  const auto body = build_body(options, messages, tools, sampling, &images);
  return write_body_with_images(body, images);
}

}  // namespace zarn::llm::google
