/*
 * Turns the events of a chat completion stream into items appended to `out`. read_event handles
 * blank data, the end marker and errors, and process_chunk passes text to take_piece and tool call
 * fragments to take_fragment. Ordinary calls gather in tool_calls_ until finish emits them, while
 * a web search is announced at once and closed by the next text or by the end. finish and fail
 * both set done_, after which later events, the end of the body and read errors add nothing.
 */
#include "llm/openai_chat/event_parser.hpp"

#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "llm/event_json.hpp"
#include "llm/stream_error.hpp"
#include "platform/json/json.hpp"
#include "platform/text/whitespace.hpp"

namespace zarn::llm::openai_chat {
namespace {

using nlohmann::json;

constexpr std::string_view kLogTarget = "zarn_llm::openai_chat";

// Null stands for both a missing key and a value that is no object, so lookups can be chained
// without exceptions. The pointer refers into `value` and lives no longer than it.
const json* member(const json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(name);
  return found == value.end() ? nullptr : &*found;
}

std::string string_or_empty(const json* value) {
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

const std::string* non_empty_string(const json& value, std::string_view name) {
  const auto* found = member(value, name);
  if (!found || !found->is_string() || found->get_ref<const std::string&>().empty()) return nullptr;
  return &found->get_ref<const std::string&>();
}

// All three counts must be there, or the last complete usage stays.
std::optional<TokenUsage> usage_of(const json& chunk) {
  const auto* usage = member(chunk, "usage");
  if (!usage || !usage->is_object()) return std::nullopt;
  TokenUsage counts;
  for (const auto& [name, field] : {std::pair{"prompt_tokens", &TokenUsage::prompt_tokens},
                                    std::pair{"completion_tokens", &TokenUsage::completion_tokens},
                                    std::pair{"total_tokens", &TokenUsage::total_tokens}}) {
    const auto* count = member(*usage, name);
    // A negative, fractional or missing count discards the whole set, so usage_ never mixes counts
    // from two chunks.
    if (!count || !count->is_number_unsigned()) return std::nullopt;
    counts.*field = static_cast<std::uint32_t>(count->get<std::uint64_t>());
  }
  return counts;
}

std::optional<std::string> grounding_query(const json& chunk) {
  const auto* metadata = member(chunk, "vertex_ai_grounding_metadata");
  if (!metadata || !metadata->is_array() || metadata->empty() || !metadata->front().is_object()) return std::nullopt;
  const auto* queries = member(metadata->front(), "webSearchQueries");
  if (!queries || !queries->is_array() || queries->empty() || !queries->front().is_string()) return std::nullopt;
  return queries->front().get<std::string>();
}

// The first choice, when the value is a chunk at all (nullptr for an empty `choices`).
bool is_chunk(const json& value, const json*& choice) {
  choice = nullptr;
  if (!value.is_object() || value.empty()) return false;
  const auto* choices = member(value, "choices");
  if (!choices || !choices->is_array()) return false;
  // A chunk with empty `choices` can still carry the usage, so it counts as a chunk and the stream
  // goes on.
  if (choices->empty()) return true;
  const json& first = choices->front();
  if (!first.is_object() || first.empty() || !first.contains("delta")) return false;
  choice = &first;
  return true;
}

// Arguments that are not valid JSON, or hold no string `query`, give no query rather than an
// error: the search is still reported, just without its words.
std::optional<std::string> query_of(const std::string& arguments) {
  auto parsed = platform::json::parse_json(arguments);
  if (!parsed) return std::nullopt;
  const auto* query = member(*parsed, "query");
  if (!query || !query->is_string()) return std::nullopt;
  return query->get<std::string>();
}

}  // namespace

void OpenAiChatEventParser::read_event(const platform::http::SseEvent& event, std::vector<LlmStreamEvent>& out) {
  if (done_) return;
  const std::string_view data = platform::text::trim(event.data);
  if (data.empty()) return;
  if (data == "[DONE]") return finish(out);
  const auto parsed = read_event_json(kLogTarget, event.event, data);
  // A proxy's error page in the stream is a failure, not the end of an empty answer.
  if (!parsed) return fail("invalid JSON: " + parsed.error().message(), out);
  // This must come before process_chunk, where an error object without `choices` would pass for
  // the normal end of the answer.
  if (auto error = in_stream_error(parsed->value)) return fail(std::move(*error), out);
  process_chunk(*parsed, out);
}

void OpenAiChatEventParser::process_chunk(const platform::json::LenientJson& data, std::vector<LlmStreamEvent>& out) {
  const json& chunk = data.value;
  const json* choice = nullptr;
  // A value that is no chunk, such as a choice without `delta`, ends the answer normally: the
  // calls gathered so far and the usage are still handed out.
  if (!is_chunk(chunk, choice)) return finish(out);
  // Usage is read before the check for a missing choice below, because the chunk that carries it
  // may have no choice at all.
  if (auto usage = usage_of(chunk)) usage_ = *usage;
  if (auto query = grounding_query(chunk); query && !grounding_announced_) {
    grounding_announced_ = true;
    out.push_back(stream::ServerToolStarted{"web_search"});
    out.push_back(stream::ServerToolUse{{.name = "web_search", .query = std::move(*query)}});
  }
  if (!choice) return;
  if (const auto* reason = member(*choice, "finish_reason"); reason && *reason == "content_filter") {
    content_filtered_ = true;
  }
  const json& delta = (*choice)["delta"];
  if (!delta.is_object()) return;
  if (const auto* reasoning = non_empty_string(delta, "reasoning_content")) take_piece(*reasoning, true, data, out);
  if (const auto* text = non_empty_string(delta, "content")) take_piece(*text, false, data, out);
  if (const auto* fragments = member(delta, "tool_calls"); fragments && fragments->is_array()) {
    for (const auto& fragment : *fragments) {
      // After a failure the remaining fragments must stay unread, or they would fill tool_calls_
      // again and could add a second error.
      if (!take_fragment(fragment, out)) return;
    }
  }
}

void OpenAiChatEventParser::take_piece(const std::string& text, bool reasoning, const platform::json::LenientJson& data,
                                       std::vector<LlmStreamEvent>& out) {
  // A search call ends where the model starts writing again.
  close_web_search(out);
  // Reasoning does not count as text, so a filtered answer that only reasoned still ends in a
  // refusal.
  if (!reasoning) text_seen_ = true;
  texts().add(out, reasoning ? DeltaKind::Thinking : DeltaKind::Text, text, data.cut_of(text));
}

bool OpenAiChatEventParser::take_fragment(const json& fragment, std::vector<LlmStreamEvent>& out) {
  const auto* function = member(fragment, "function");
  std::string name = function ? string_or_empty(member(*function, "name")) : std::string();
  std::string arguments = function ? string_or_empty(member(*function, "arguments")) : std::string();
  // Only the first fragment of a search opens it and announces it; its query is known once the
  // arguments are complete, in close_web_search.
  if (name == "web_search" && !web_search_call_) {
    out.push_back(stream::ServerToolStarted{name});
    web_search_call_ = WebSearchCall{std::move(name), std::move(arguments)};
    return true;
  }
  if (web_search_call_) {
    web_search_call_->arguments += arguments;
    return true;
  }
  // A fragment without a usable index belongs to call 0.
  std::uint64_t index = 0;
  if (const auto* given = member(fragment, "index"); given && given->is_number_unsigned()) {
    index = given->get<std::uint64_t>();
  }
  // The check precedes the resize, so the list never exceeds 256 entries whatever index arrives.
  if (index > kMaxToolCallIndex) {
    fail(fmt::format("SSE stream error: Parse error: tool call index {} out of range", index), out);
    return false;
  }
  // The list only grows, and skipped indices become empty calls: a first index of 2 makes three
  // entries, and finish emits all three.
  if (tool_calls_.size() <= index) tool_calls_.resize(index + 1);
  auto& call = tool_calls_[index];
  // An id or name replaces the old one only when it is not empty, so fragments that carry just
  // arguments keep both. Arguments are appended: `{"pa` and then `th":"a.txt"}` give
  // `{"path":"a.txt"}`.
  if (auto id = string_or_empty(member(fragment, "id")); !id.empty()) call.id = std::move(id);
  if (!name.empty()) call.name = std::move(name);
  call.arguments += arguments;
  return true;
}

void OpenAiChatEventParser::close_web_search(std::vector<LlmStreamEvent>& out) {
  if (!web_search_call_) return;
  // The member is emptied as the call is taken out, so calling this again before another search
  // opens emits nothing.
  auto call = std::exchange(web_search_call_, std::nullopt);
  out.push_back(stream::ServerToolUse{{.name = std::move(call->name), .query = query_of(call->arguments)}});
}

void OpenAiChatEventParser::finish(std::vector<LlmStreamEvent>& out) {
  done_ = true;
  close_web_search(out);
  // Taken before the list is cleared, since the refusal check below still needs to know whether
  // there were calls.
  const bool called = !tool_calls_.empty();
  for (auto& call : tool_calls_) {
    out.push_back(stream::ToolCall{
        {.id = std::move(call.id), .name = std::move(call.name), .arguments = std::move(call.arguments)}});
  }
  tool_calls_.clear();
  // A filtered answer with nothing in it would otherwise read as an empty success.
  if (content_filtered_ && !text_seen_ && !called) out.push_back(stream::Refusal{.category = "content_filter"});
  // Usage closes every answer that did not fail, with zeros when no complete usage arrived.
  out.push_back(stream::Usage{usage_});
}

void OpenAiChatEventParser::fail(std::string text, std::vector<LlmStreamEvent>& out) {
  done_ = true;
  // Calls still being assembled are dropped, so a failed stream never hands out a call with
  // partial arguments.
  tool_calls_.clear();
  web_search_call_.reset();
  out.push_back(stream::Error{std::move(text)});
}

void OpenAiChatEventParser::read_end(std::vector<LlmStreamEvent>& out) {
  // A body that stops before the end marker is an error, even if text has already been passed on.
  if (!done_) fail("stream interrupted", out);
}

void OpenAiChatEventParser::read_error(const platform::http::SseError& error, std::vector<LlmStreamEvent>& out) {
  if (!done_) fail("SSE stream error: " + error.message(), out);
}

std::unique_ptr<LlmStream> parse_openai_chat_sse(platform::http::Response response) {
  return std::make_unique<SseLlmStream>(std::move(response), std::make_unique<OpenAiChatEventParser>());
}

}  // namespace zarn::llm::openai_chat
