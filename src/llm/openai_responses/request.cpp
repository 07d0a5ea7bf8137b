/*
 * Builds the JSON request body in two parts: a small tree with the model, sampling, reasoning and
 * tools, and the `input` array, which is written directly from the messages. Plain turns collect
 * in a pending list so that neighbours of one role can merge. Tool calls and tool results cannot
 * merge, so the list is flushed before them and once more at the end, which keeps the conversation
 * in order. The direct writes must emit their keys in sorted order themselves.
 */
#include "llm/openai_responses/request.hpp"

#include <cmath>
#include <utility>

#include "llm/openai_effort.hpp"
#include "llm/request_helpers.hpp"
#include "platform/json/json.hpp"

namespace zarn::llm::openai_responses {
namespace {

using nlohmann::json;
using platform::json::JsonWriter;
using platform::json::TreeMembers;

// JSON has no NaN or infinity, so such a value is sent as null.
json number_or_null(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

// An input message, keys in sorted order as a tree would hold them.
template <class WriteText>
void write_message_item(JsonWriter& out, std::string_view role, const WriteText& write_text) {
  out.begin_object().key("content");
  // Assistant text goes out as an array with one "output_text" part plus a status, other roles as
  // a plain string. write_text must write exactly one string value, as it fills the place after a
  // key.
  if (role == "assistant") {
    out.begin_array().begin_object().key("text");
    write_text();
    out.key("type").string("output_text").end_object().end_array();
    out.key("role").string("assistant").key("status").string("completed");
  } else {
    write_text();
    out.key("role").string(role == "developer" ? "developer" : "user");
  }
  out.key("type").string("message").end_object();
}

// Empties the list before writing, so the caller can go on filling it. With nothing pending, as
// between two tool results in a row, no item is added.
void flush(std::vector<PendingTurn>& pending, JsonWriter& out) {
  for (const auto& turn : merge_turn_pieces(std::exchange(pending, {}))) {
    write_message_item(out, turn.role, [&] { turn.text.write(out); });
  }
}

void write_function_result(JsonWriter& out, const ChatMessage& message) {
  out.begin_object();
  if (message.tool_call_id) out.key("call_id").string(*message.tool_call_id);
  out.key("output");
  // Without images the output is a plain string. With images it is an array, the images first and
  // the text last, even when the text is empty.
  if (message.images.empty()) {
    out.string(message.content);
  } else {
    out.begin_array();
    for (const auto& image : message.images) {
      out.begin_object().key("detail").string("auto").key("image_url").begin_string();
      out.string_part("data:").string_part(image.media_type).string_part(";base64,");
      // Encodes into the string that is still open, so the data URL is one value: the bytes "PNG"
      // give "data:image/png;base64,UE5H".
      write_base64(out, image.data);
      out.end_string().key("type").string("input_image").end_object();
    }
    out.begin_object().key("text").string(message.content).key("type").string("input_text").end_object();
    out.end_array();
  }
  out.key("type").string("function_call_output").end_object();
}

}  // namespace

void convert_input_openai_responses(JsonWriter& out, std::span<const ChatMessage> messages, std::string_view own_agent,
                                    config::OtherAgentRole other_agent_role) {
  const std::string other_role(config::to_text(other_agent_role));
  std::vector<PendingTurn> pending;
  out.begin_array();
  for (const auto& message : messages) {
    switch (message.role) {
      case MessageRole::System: pending.push_back({"developer", message.content}); break;
      case MessageRole::User: pending.push_back({"user", message.content, "[user] "}); break;
      case MessageRole::Assistant:
        // Tests whether the list is present, not whether it has entries. A turn with calls is
        // written as the assistant's own, without a "[name] " label, whichever agent it came from.
        if (!message.tool_calls) {
          // A turn without an agent name counts as our own.
          if (!message.agent_name || *message.agent_name == own_agent) {
            pending.push_back({"assistant", message.content});
          } else {
            pending.push_back({other_role, message.content, "[" + *message.agent_name + "] "});
          }
          break;
        }
        // Earlier plain turns must be written first, or they would land after the calls.
        flush(pending, out);
        if (!message.content.empty()) write_message_item(out, "assistant", [&] { out.string(message.content); });
        for (const auto& call : *message.tool_calls) {
          // The arguments go out as the string they came as, unparsed, so even a broken "{" is
          // passed on unchanged.
          out.value({{"type", "function_call"},
                     {"call_id", call.id},
                     {"name", call.name},
                     {"arguments", call.arguments},
                     {"status", "completed"}});
        }
        break;
      case MessageRole::Tool:
        flush(pending, out);
        write_function_result(out, message);
        break;
    }
  }
  // Writes the plain turns after the last call or result; without it they would be lost.
  flush(pending, out);
  out.end_array();
}

std::optional<json> openai_responses_reasoning(bool enable_thinking, std::optional<config::ThinkingEffort> effort,
                                               std::string_view model) {
  if (!enable_thinking) return std::nullopt;
  // With no effort given the word is "medium". Max becomes "xhigh" for a listed model id and
  // "high" for others, such as "gpt-5.4-mini".
  return json{{"effort", openai_effort_word(effort, supports_xhigh_effort(model))}, {"summary", "auto"}};
}

namespace {

// Every key of the body but `input`.
json body_head(const ResponsesRequestOptions& options, std::span<const tools::ToolDefinition> tools,
               const config::SamplingConfig& sampling) {
  json body = json::object();
  body["model"] = options.model;
  body["stream"] = true;
  // Unset values leave their key out. Of the sampling settings only temperature, top_p and
  // max_tokens are sent, the last under the name "max_output_tokens".
  if (sampling.temperature) body["temperature"] = number_or_null(*sampling.temperature);
  if (sampling.top_p) body["top_p"] = number_or_null(*sampling.top_p);
  if (sampling.max_tokens) body["max_output_tokens"] = *sampling.max_tokens;
  if (auto reasoning = openai_responses_reasoning(options.enable_thinking, options.thinking_effort, options.model)) {
    body["reasoning"] = std::move(*reasoning);
  }
  // The key is left out when there are neither functions nor web search. Web search alone is
  // enough to add it.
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

std::string write_openai_responses_body(const ResponsesRequestOptions& options, std::span<const ChatMessage> messages,
                                        std::span<const tools::ToolDefinition> tools,
                                        const config::SamplingConfig& sampling) {
  // The callback writes the value of "input" in its sorted place among the keys of the head, for
  // example before "max_output_tokens".
  return write_request_body(body_head(options, tools, sampling), messages, "input", [&](JsonWriter& out, TreeMembers&) {
    convert_input_openai_responses(out, messages, options.agent_name, options.other_agent_role);
  });
}

}  // namespace zarn::llm::openai_responses
