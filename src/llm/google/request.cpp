/*
 * Turns a chat history, a tool list and sampling settings into the JSON text of a Gemini request.
 * write_gemini_body builds the small parts, generationConfig and tools, as a tree and passes them
 * to write_request_body with a callback that streams the contents array and then
 * systemInstruction. ContentWriter walks the messages in order and holds back two things: plain
 * turns waiting to be merged, and a user content left open for tool results. At most one of them
 * is active at a time, and finish() must run before the array is closed, or held turns are lost
 * and an open content stays unclosed.
 */
#include "llm/google/request.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "llm/request_helpers.hpp"
#include "platform/json/json.hpp"
#include "llm/google/search_tool.hpp"

namespace zarn::llm::google {
namespace {

using nlohmann::json;
using platform::json::JsonWriter;
using platform::json::TreeMembers;

constexpr std::string_view kUserRole = "user";
constexpr std::string_view kModelRole = "model";

std::string display_name(const tools::ToolImage& image) { return image.file_name.value_or("image"); }

// JSON has no NaN or infinity. The key stays and its value becomes null, so a NaN top_p goes out
// as "topP": null.
json number_or_null(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

// Call arguments are text that may be empty or broken off. Both an empty string and `{broken` give
// null, so `args` is present in every call part.
json parsed_or_null(std::string_view text) {
  auto parsed = platform::json::parse_json(text);
  return parsed ? std::move(*parsed) : json(nullptr);
}

// Any JSON value the tool printed goes as it is; anything else is wrapped.
json result_value(const std::string& content) {
  auto parsed = platform::json::parse_json(content);
  if (parsed) return std::move(*parsed);
  // `plain words` does not parse and becomes {"result": "plain words"}, while `42` has already
  // been returned as a bare number.
  return json{{"result", content}};
}

json function_call_part(const ToolCall& call) {
  json part = {{"functionCall", {{"name", call.name}, {"args", parsed_or_null(call.arguments)}}}};
  // The signature stands beside functionCall, not inside it, and its key is left out when the call
  // has none.
  if (call.thought_signature) part["thoughtSignature"] = *call.thought_signature;
  return part;
}

// Writes the `contents` array as the history is walked, keys in sorted order as a tree would hold
// them. Results of tool calls answered in a row share one user content, open while they come.
class ContentWriter {
 public:
  ContentWriter(const GeminiRequestOptions& options, JsonWriter& out) : options_(options), out_(out) {}

  void add(const ChatMessage& message) {
    switch (message.role) {
      // Returns without touching the held state, so tool results on both sides of a system message
      // still share one content and plain turns around it still merge.
      case MessageRole::System: return;
      case MessageRole::Tool: return add_tool_result(message);
      case MessageRole::Assistant:
        // Must come before anything else is written or queued, otherwise the next content would
        // land inside the parts array of the tool results.
        close_responses();
        return add_assistant(message);
      case MessageRole::User:
        close_responses();
        pending_.push_back({std::string(kUserRole), message.content, "[user] "});
        return;
    }
  }

  // A history may end in tool results or in plain turns. The call that finds nothing held writes
  // nothing.
  void finish() {
    close_responses();
    flush_turns();
  }

 private:
  void add_tool_result(const ChatMessage& message) {
    // Turns queued earlier belong before the results, and once the responses are open a whole
    // content can no longer be written.
    flush_turns();
    open_responses();
    const std::string name = message.agent_name.value_or("unknown");
    if (message.images.empty()) {
      json response = {{"name", name}, {"response", result_value(message.content)}};
      // The tree sorts its keys, so the id added last is still written before `name`.
      if (options_.base_has_v1beta && message.tool_call_id) response["id"] = *message.tool_call_id;
      out_.value({{"functionResponse", std::move(response)}});
      return;
    }
    if (options_.base_has_v1beta) {
      // Written by hand, so the calls themselves must keep the sorted order: id, name, parts,
      // response.
      out_.begin_object().key("functionResponse").begin_object();
      if (message.tool_call_id) out_.key("id").string(*message.tool_call_id);
      out_.key("name").string(name).key("parts").begin_array();
      for (const auto& image : message.images) write_inline_data(image, true);
      out_.end_array();
      // The response refers to the first image alone, by display name. The message's text is not
      // sent in this branch.
      out_.key("response").value({{"image_ref", {{"$ref", display_name(message.images.front())}}}});
      out_.end_object().end_object();
      return;
    }
    // Older roots know no images inside a response: they follow it in the same content.
    out_.value({{"functionResponse", {{"name", name}, {"response", result_value(message.content)}}}});
    // Each image becomes a part of its own in the shared array: one result with two images gives
    // three parts.
    for (const auto& image : message.images) write_inline_data(image, false);
  }

  void write_inline_data(const tools::ToolImage& image, bool with_name) {
    // The Base64 text goes into the output between begin_string and end_string, without passing
    // through a json value. The keys again follow sorted order.
    out_.begin_object().key("inlineData").begin_object().key("data").begin_string();
    write_base64(out_, image.data);
    out_.end_string();
    if (with_name) out_.key("displayName").string(display_name(image));
    out_.key("mimeType").string(image.media_type).end_object().end_object();
  }

  void add_assistant(const ChatMessage& message) {
    // A list that is present but empty also comes here, and with empty text it gives a model
    // content with no parts. These turns are neither merged nor labelled, whichever agent made the
    // calls.
    if (message.tool_calls) {
      flush_turns();
      out_.begin_object().key("parts").begin_array();
      if (!message.content.empty()) out_.begin_object().key("text").string(message.content).end_object();
      for (const auto& call : *message.tool_calls) out_.value(function_call_part(call));
      out_.end_array().key("role").string(kModelRole).end_object();
      return;
    }
    // A turn without a name counts as this agent's own, and own turns carry no label.
    if (!message.agent_name || *message.agent_name == options_.agent_name) {
      pending_.push_back({std::string(kModelRole), message.content});
      return;
    }
    // The role decides what the turn can merge with. For agent alice, bob's `yo` becomes `[bob]
    // yo` either way, but joins the user's turn under User and alice's own under the other
    // setting.
    const std::string_view role = options_.other_agent_role == config::OtherAgentRole::User ? kUserRole : kModelRole;
    pending_.push_back({std::string(role), message.content, "[" + *message.agent_name + "] "});
  }

  void flush_turns() {
    // The exchange empties the queue, so no turn is written twice. Neighbours of one role come
    // back as one: `one` and `two` from the user give a single text with a blank line between
    // them.
    for (const auto& turn : merge_turn_pieces(std::exchange(pending_, {}))) {
      out_.begin_object().key("parts").begin_array().begin_object().key("text");
      turn.text.write(out_);
      out_.end_object().end_array().key("role").string(turn.role).end_object();
    }
  }

  void open_responses() {
    // Only the first result in a row opens the content. Later ones find the flag set and append to
    // the same parts array.
    if (std::exchange(responses_open_, true)) return;
    out_.begin_object().key("parts").begin_array();
  }

  void close_responses() {
    // Does nothing unless a content is open, so callers need not check. The role comes last
    // because `parts` sorts before it.
    if (!std::exchange(responses_open_, false)) return;
    out_.end_array().key("role").string(kUserRole).end_object();
  }

  // Both are borrowed and must outlive the writer.
  const GeminiRequestOptions& options_;
  JsonWriter& out_;
  std::vector<PendingTurn> pending_;
  bool responses_open_ = false;
};

// Absent means there was no system message. One with empty text still gives a present, empty
// string, and systemInstruction is then written.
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

}  // namespace

// Writes one complete array, so the writer must stand where a value is due. An empty history gives
// [].
void convert_contents_gemini(JsonWriter& out, std::span<const ChatMessage> messages,
                             const GeminiRequestOptions& options) {
  ContentWriter writer(options, out);
  out.begin_array();
  for (const auto& message : messages) writer.add(message);
  writer.finish();
  out.end_array();
}

json gemini_thinking_config(std::string_view model, std::optional<config::ThinkingEffort> effort) {
  using config::ThinkingEffort;
  json thinking = {{"includeThoughts", true}};
  // Matches anywhere in the name, so `models/gemini-2.5-pro` takes the budget branch too.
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
  // The starting value covers a missing effort as well as High, Xhigh and Max.
  std::string_view level = "high";
  if (effort == ThinkingEffort::Low) level = "low";
  if (effort == ThinkingEffort::Medium) level = "medium";
  thinking["thinkingLevel"] = level;
  return thinking;
}

std::optional<json> gemini_generation_config(const config::SamplingConfig& sampling,
                                             const GeminiRequestOptions& options) {
  // The checks ask whether a value is set, not what it is: an empty stop list goes out as [].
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
    // All functions share one entry of the outer array and the search gets another, so two
    // functions plus search make two entries.
    declared.push_back({{"functionDeclarations", std::move(declarations)}});
  }
  if (enable_web_search) declared.push_back({{std::string(google::kGoogleSearch), json::object()}});
  if (declared.empty()) return std::nullopt;
  return declared;
}

std::string write_gemini_body(const GeminiRequestOptions& options, std::span<const ChatMessage> messages,
                              std::span<const tools::ToolDefinition> tools, const config::SamplingConfig& sampling) {
  json head = json::object();
  if (auto generation = gemini_generation_config(sampling, options)) head["generationConfig"] = std::move(*generation);
  if (auto declared = gemini_tools(tools, options.enable_web_search)) head["tools"] = std::move(*declared);
  return write_request_body(head, messages, "contents", [&](JsonWriter& out, TreeMembers& rest) {
    convert_contents_gemini(out, messages, options);
    if (auto system = system_text(messages)) {
      // Lets out the members of `head` that sort before this key: generationConfig goes ahead of
      // it, tools after it.
      rest.up_to("systemInstruction");
      out.key("systemInstruction").begin_object().key("parts").begin_array();
      out.begin_object().key("text").string(*system).end_object();
      out.end_array().end_object();
    }
  });
}

}  // namespace zarn::llm::google
