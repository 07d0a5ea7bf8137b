/*
 * Builds the JSON text of a Messages request. body_head gathers the settings as a small tree:
 * limits, thinking, effort and tools, chosen by words and version numbers found in the model id.
 * write_anthropic_body merges the extra keys into that tree, then write_messages writes the
 * history straight into the output and collects the system text on the way, so that text is known
 * only once the messages are out. Plain turns wait in a pending list that is flushed before each
 * turn made of blocks, which keeps the history in order.
 */
#include "llm/anthropic/request.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "llm/request_helpers.hpp"
#include "platform/json/json.hpp"
#include "platform/log/log.hpp"

namespace zarn::llm::anthropic {
namespace {

using config::ThinkingEffort;
using nlohmann::json;
using platform::json::JsonWriter;
using platform::json::TreeMembers;

constexpr std::string_view kLogTarget = "zarn_llm::anthropic";

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// The model families the per-model rules test.
struct ModelTraits {
  bool frontier;  // "fable" or "mythos"
  bool opus;
  bool sonnet;
  bool haiku;
  // Minimum versions, not exact ones: "claude-opus-4-7" sets v5, v6 and v7 alike. They stay false
  // for an id without opus, sonnet or haiku, so "claude-fable-5" is known by frontier alone.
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

// The whole piece must be a number that fits 32 bits: "20251001" is read, while "", "5x" and
// "99999999999" give nullopt.
std::optional<std::uint32_t> parse_version_piece(std::string_view piece) {
  // from_chars accepts no plus sign, so one is dropped first: "+6" reads as 6 and "++6" fails.
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // from_chars stops without an error at the first character it can't use, so only the end check
  // rejects "5x".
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

// Keys are written in sorted order, as a tree would hold them.
void write_text_block(JsonWriter& out, std::string_view text) {
  out.begin_object().key("text").string(text).key("type").string("text").end_object();
}

void write_thinking_block(JsonWriter& out, const ThinkingBlock& block) {
  out.begin_object();
  if (const auto* thinking = std::get_if<Thinking>(&block)) {
    out.key("signature").string(thinking->signature).key("thinking").string(thinking->thinking);
    out.key("type").string("thinking");
  } else {
    // Whatever is not Thinking is taken to be RedactedThinking; std::get throws if that ever stops
    // being true.
    out.key("data").string(std::get<RedactedThinking>(block).data).key("type").string("redacted_thinking");
  }
  out.end_object();
}

// The caller must have opened the array and checked that tool_calls holds a value, as it is
// dereferenced here. Empty content gives no text block, so a turn of calls alone starts with its
// first tool_use.
void write_text_and_tool_uses(JsonWriter& out, const ChatMessage& message) {
  if (!message.content.empty()) write_text_block(out, message.content);
  for (const auto& call : *message.tool_calls) out.value(tool_use_block(call));
}

void write_image_block(JsonWriter& out, const tools::ToolImage& image) {
  out.begin_object().key("source").begin_object().key("data").begin_string();
  // The encoded data has to be written between begin_string and end_string to land inside the
  // quotes.
  write_base64(out, image.data);
  out.end_string().key("media_type").string(image.media_type).key("type").string("base64").end_object();
  out.key("type").string("image").end_object();
}

// Wraps the result in a user message with a single tool_result block. Without images its content
// is a plain string. With them it is an array, images first and then the text, which is written
// even when empty.
void write_tool_result_message(JsonWriter& out, const ChatMessage& message) {
  out.begin_object().key("content").begin_array().begin_object().key("content");
  if (message.images.empty()) {
    out.string(message.content);
  } else {
    out.begin_array();
    for (const auto& image : message.images) write_image_block(out, image);
    write_text_block(out, message.content);
    out.end_array();
  }
  // Without an id the key is left out, not written as null.
  if (message.tool_call_id) out.key("tool_use_id").string(*message.tool_call_id);
  out.key("type").string("tool_result").end_object().end_array();
  out.key("role").string("user").end_object();
}

json temperature_value(double configured, bool enable_thinking) {
  if (enable_thinking) {
    if (std::fabs(configured - 1.0) > std::numeric_limits<double>::epsilon()) {
      platform::log::warn(kLogTarget,
                          fmt::format("Anthropic: thinking enabled, overriding temperature {} to 1.0", configured));
    }
    return 1.0;
  }
  // JSON has no number for NaN or infinity. This comes before the clamp, which would let NaN
  // through and turn infinity into a bound.
  if (!std::isfinite(configured)) return nullptr;
  return std::clamp(configured, 0.0, 1.0);
}

// The highest limit is tested first, since Opus 4.6 passes the second test too. "claude-opus-4-6"
// gets 128000, "claude-sonnet-4-6" gets 64000, and "claude-sonnet-latest", which has no readable
// version, gets 32000.
std::uint32_t default_max_tokens(const ModelTraits& model) {
  if (model.frontier || (model.opus && model.v6)) return 128000;
  if ((model.opus || model.sonnet || model.haiku) && model.v5) return 64000;
  return 32000;
}

// No effort counts as Medium, and the three highest levels share one budget.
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

// Reads the two pieces after the family word, split at "-" or "@". "claude-sonnet-4-5-20250929"
// gives 4 and 5, and the rest is ignored. An id that can't be read this way gives false for every
// minor.
bool claude_version_at_least(std::string_view model, std::uint32_t minor) {
  std::string_view rest;
  bool found = false;
  // The order of this list decides, not the order in the id: "claude-sonnet-4-6-opus" is read from
  // behind "opus", where nothing is left, and gives false.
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
  // When no separator follows, find_first_of gives npos and substr takes all that remains, so the
  // minor may end the id.
  const auto found_minor = parse_version_piece(rest.substr(0, rest.find_first_of("-@")));
  if (!major || !found_minor) return false;
  // The minor counts only within major 4: "claude-opus-5-0" passes for any minor, and a major of 3
  // passes for none.
  return *major > 4 || (*major == 4 && *found_minor >= minor);
}

namespace {

// Writes the `messages` array and gives the system text, which goes elsewhere in the body.
std::optional<std::string> write_messages(JsonWriter& out, std::span<const ChatMessage> messages,
                                          std::string_view own_agent, config::OtherAgentRole other_agent_role) {
  // Stays nullopt when the history has no system message, which lets the caller leave the key out
  // instead of sending an empty text.
  std::optional<std::string> system;
  std::vector<PendingTurn> pending;
  // An assistant turn of blocks: the plain turns before it go first.
  const auto open_assistant = [&]() -> JsonWriter& {
    flush_pending_turns(pending, out);
    return out.begin_object().key("content");
  };
  // Ends the object that open_assistant began. "role" comes after "content" to keep the keys
  // sorted.
  const auto close_assistant = [&] { out.key("role").string("assistant").end_object(); };
  out.begin_array();
  for (const auto& message : messages) {
    switch (message.role) {
      case MessageRole::System:
        // System messages from anywhere in the history are joined by a blank line and leave no
        // entry in the array. Pending turns are not flushed here, so the turns on both sides stay
        // in the same run.
        if (system) {
          *system += "\n\n";
          *system += message.content;
        } else {
          system = message.content;
        }
        break;
      case MessageRole::User: pending.push_back({"user", message.content, "[user] "}); break;
      case MessageRole::Assistant: {
        // A turn without an agent name counts as this agent's own.
        const bool other_agent = message.agent_name && *message.agent_name != own_agent;
        if (other_agent && !message.tool_calls) {
          pending.push_back({std::string(config::to_text(other_agent_role)), message.content,
                             "[" + *message.agent_name + "] "});
        } else if (other_agent) {
          // With tool calls the turn is sent as assistant blocks, so the configured role and the
          // name label don't apply, and its thinking and raw blocks are not written.
          open_assistant().begin_array();
          write_text_and_tool_uses(out, message);
          out.end_array();
          close_assistant();
        } else if (!message.raw_content_blocks.empty()) {
          // Raw blocks stand for the whole turn, so this case comes before the two below, and
          // content, thinking and calls are not written beside them. The array itself comes from
          // write, hence no begin_array.
          open_assistant();
          message.raw_content_blocks.write(out);
          close_assistant();
        } else if (!message.tool_calls) {
          pending.push_back({"assistant", message.content});
        } else {
          // Also reached with a call list that is present but empty, so thinking blocks can be
          // sent with text alone. They go before the text and the calls.
          open_assistant().begin_array();
          for (const auto& block : message.thinking_blocks) write_thinking_block(out, block);
          write_text_and_tool_uses(out, message);
          out.end_array();
          close_assistant();
        }
        break;
      }
      case MessageRole::Tool:
        // Turns still pending are older than this result and must be written first.
        flush_pending_turns(pending, out);
        write_tool_result_message(out, message);
        break;
    }
  }
  // Plain turns after the last structured one are still waiting; without this flush a final user
  // message would be lost.
  flush_pending_turns(pending, out);
  out.end_array();
  return system;
}

}  // namespace

json anthropic_sampling_params(const config::SamplingConfig& sampling, std::string_view model,
                               bool enable_thinking) {
  const ModelTraits traits(model);
  json params = json::object();
  params["max_tokens"] = sampling.max_tokens.value_or(default_max_tokens(traits));
  // For these models one warning covers all three settings, however many are configured.
  const bool takes_no_sampling = traits.frontier || (traits.opus && traits.v7);
  if (takes_no_sampling) {
    if (sampling.temperature || sampling.top_p || sampling.top_k) {
      platform::log::warn(kLogTarget, fmt::format("Anthropic: model {} does not accept temperature/top_p/top_k; "
                                                  "ignoring configured sampling parameters",
                                                  model));
    }
  } else {
    if (sampling.temperature) params["temperature"] = temperature_value(*sampling.temperature, enable_thinking);
    // Unlike temperature, top_p and top_k go out as configured, without a range check.
    if (sampling.top_p) params["top_p"] = *sampling.top_p;
    if (sampling.top_k) params["top_k"] = *sampling.top_k;
  }
  // Outside the branch because models that refuse the settings above still get their stop
  // sequences.
  if (sampling.stop_sequences) params["stop_sequences"] = *sampling.stop_sequences;
  return params;
}

std::optional<json> anthropic_thinking_param(bool enable_thinking, std::optional<ThinkingEffort> effort,
                                             std::string_view model) {
  if (!enable_thinking) return std::nullopt;
  const ModelTraits traits(model);
  // Adaptive models get no token budget; their effort travels through anthropic_output_config
  // instead.
  if (traits.frontier || ((traits.opus || traits.sonnet) && traits.v6)) {
    return json{{"type", "adaptive"}, {"display", "summarized"}};
  }
  return json{{"type", "enabled"}, {"budget_tokens", thinking_budget(effort)}};
}

std::optional<json> anthropic_output_config(bool enable_thinking, std::optional<ThinkingEffort> effort,
                                            std::string_view model) {
  if (!enable_thinking || !effort) return std::nullopt;
  const ModelTraits traits(model);
  // The same test as in anthropic_thinking_param; the two must change together, or a model could
  // get an effort word that doesn't fit its kind of thinking.
  const bool adaptive_family = traits.frontier || ((traits.opus || traits.sonnet) && traits.v6);
  // Opus 4.5 gets both a token budget and an effort word, while Sonnet and Haiku 4.5 get the
  // budget alone.
  if (!adaptive_family && !(traits.opus && traits.v5)) return std::nullopt;
  std::string_view word = "high";
  switch (*effort) {
    case ThinkingEffort::Low: word = "low"; break;
    case ThinkingEffort::Medium: word = "medium"; break;
    case ThinkingEffort::High: word = "high"; break;
    // A level the model doesn't take falls back to "high". On Opus 4.6 Xhigh gives "high" and Max
    // gives "max"; on Opus 4.5 both give "high".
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

// Every key of the body that holds no conversation text.
json body_head(const AnthropicRequestOptions& options, std::span<const tools::ToolDefinition> tools,
               const config::SamplingConfig& sampling) {
  json head = anthropic_sampling_params(sampling, options.model, options.enable_thinking);
  head["stream"] = true;
  if (auto thinking = anthropic_thinking_param(options.enable_thinking, options.thinking_effort, options.model)) {
    head["thinking"] = std::move(*thinking);
  }
  if (auto output = anthropic_output_config(options.enable_thinking, options.thinking_effort, options.model)) {
    head["output_config"] = std::move(*output);
  }
  // With nothing to offer the key is left out, not sent as an empty array.
  if (!tools.empty() || options.enable_web_search) {
    auto defs = anthropic_tool_defs(tools);
    if (options.enable_web_search) defs.push_back({{"type", "web_search_20250305"}, {"name", "web_search"}});
    head["tools"] = std::move(defs);
  }
  return head;
}

}  // namespace

std::string write_anthropic_body(const AnthropicRequestOptions& options, std::span<const ChatMessage> messages,
                                 std::span<const tools::ToolDefinition> tools, const config::SamplingConfig& sampling,
                                 const json& extra_keys) {
  json head = body_head(options, tools, sampling);
  // update overwrites, so an extra key wins over a setting of the same name.
  head.update(extra_keys);
  return write_request_body(head, messages, "messages", [&](JsonWriter& out, TreeMembers& rest) {
    if (const auto system = write_messages(out, messages, options.agent_name, options.other_agent_role)) {
      // Settings that sort before "system", such as "stream", have to go out first to keep the
      // body's keys in order.
      rest.up_to("system");
      out.key("system").string(*system);
    }
  });
}

}  // namespace zarn::llm::anthropic
