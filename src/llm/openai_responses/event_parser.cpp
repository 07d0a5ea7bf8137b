/*
 * Translates the server-sent events of a Responses stream into LlmStreamEvents. read_event finds
 * the event's type and JSON, handle acts on it, and complete or fail ends the stream by setting
 * `done_`, after which further input is ignored. Flags record what has already been streamed, so
 * the final response object supplies only what did not arrive earlier. read_end and read_error
 * turn an early end into an error event.
 */
#include "llm/openai_responses/event_parser.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "llm/event_json.hpp"
#include "platform/text/whitespace.hpp"

namespace zarn::llm::openai_responses {
namespace {

using nlohmann::json;

constexpr std::string_view kLogTarget = "zarn_llm::openai_responses";

// Null in gives null out, so lookups can be chained through missing levels without checks between
// them. The result points into the given value and is valid only as long as that lives.
const json* member(const json* value, std::string_view name) {
  if (!value || !value->is_object()) return nullptr;
  const auto found = value->find(name);
  return found == value->end() ? nullptr : &*found;
}

const json* member(const json& value, std::string_view name) { return member(&value, name); }

// A member of another type is treated like a missing one.
const std::string* string_member(const json* value, std::string_view name) {
  const auto* found = member(value, name);
  return found && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

const std::string* non_empty_string(const json* value, std::string_view name) {
  const auto* text = string_member(value, name);
  return text && !text->empty() ? text : nullptr;
}

// A missing id or name becomes an empty string. Missing arguments become "{}", so they still parse
// as an object; arguments that are present but empty stay empty.
LlmStreamEvent tool_call_of(const json& item) {
  const auto* id = string_member(&item, "call_id");
  const auto* name = string_member(&item, "name");
  const auto* arguments = string_member(&item, "arguments");
  return stream::ToolCall{{.id = id ? *id : std::string(),
                           .name = name ? *name : std::string(),
                           .arguments = arguments ? *arguments : std::string("{}")}};
}

LlmStreamEvent web_search_use(const json& item) {
  return stream::ServerToolUse{{.name = "web_search", .query = extract_web_search_query(item)}};
}

// Counts beyond 32 bits keep their low bits; anything but a non-negative integer counts 0.
std::uint32_t token_count(const json* usage, std::string_view name) {
  const auto* count = member(usage, name);
  if (!count || !count->is_number_unsigned()) return 0;
  // For example, 4294967301 becomes 5.
  return static_cast<std::uint32_t>(count->get<std::uint64_t>());
}

}  // namespace

std::optional<std::string> extract_web_search_query(const json& item) {
  const auto* action = member(item, "action");
  if (!action || !action->is_object()) return std::nullopt;
  const auto* type = string_member(action, "type");
  // An "open_page" action is described by its URL; any other type, or none, by its query.
  const auto* text = string_member(action, type && *type == "open_page" ? "url" : "query");
  if (!text) return std::nullopt;
  return *text;
}

void OpenAiResponsesEventParser::read_event(const platform::http::SseEvent& event, std::vector<LlmStreamEvent>& out) {
  if (done_) return;
  const std::string_view data = platform::text::trim(event.data);
  // "[DONE]" is skipped without setting `done_`, so it does not count as a proper end of the
  // stream.
  if (data.empty() || data == "[DONE]") return;
  const auto parsed = read_event_json(kLogTarget, event.event, data);
  // Null when the data could not be read; the event is still passed on, since its name alone may
  // end the stream.
  const platform::json::LenientJson* document = parsed ? &*parsed : nullptr;
  // "message" is the SSE default for an event sent without a name, so the type is then taken from
  // the JSON. Without one there, the event is dropped.
  if (event.event != "message") return handle(event.event, document, out);
  const auto* type = string_member(document ? &document->value : nullptr, "type");
  if (type) handle(*type, document, out);
}

void OpenAiResponsesEventParser::handle(const std::string& type, const platform::json::LenientJson* document,
                                        std::vector<LlmStreamEvent>& out) {
  // May be null. The lookups below cope with that: "response.completed" then still ends the stream
  // with zero usage, and "response.failed" uses its default text.
  const json* data = document ? &document->value : nullptr;
  if (type == "response.output_text.delta" || type == "response.reasoning_summary_text.delta") {
    const auto* delta = non_empty_string(data, "delta");
    // An empty delta leaves the flag unset, so complete can still deliver the text from the final
    // response.
    if (!delta) return;
    const bool text = type == "response.output_text.delta";
    (text ? text_streamed_ : reasoning_streamed_) = true;
    // The document cannot be null here, because the delta was found in it.
    texts().add(out, text ? DeltaKind::Text : DeltaKind::Thinking, *delta, document->cut_of(*delta));
  } else if (type == "response.output_item.added") {
    // Only a web search is announced at this point; function calls are reported once their item is
    // done.
    const auto* item_type = string_member(member(data, "item"), "type");
    if (item_type && *item_type == "web_search_call") out.push_back(stream::ServerToolStarted{"web_search"});
  } else if (type == "response.output_item.done") {
    const auto* item = member(data, "item");
    if (!item || !item->is_object() || !item->contains("type")) return;
    // Set for an item of whatever type, before the type is looked at. From then on complete takes
    // no calls from the final output, which would otherwise be reported twice.
    item_done_seen_ = true;
    const auto* item_type = string_member(item, "type");
    if (!item_type) return;
    if (*item_type == "function_call") out.push_back(tool_call_of(*item));
    if (*item_type == "web_search_call") out.push_back(web_search_use(*item));
  } else if (type == "response.completed") {
    complete(data, out);
  } else if (type == "response.incomplete") {
    fail("response incomplete", out);
  } else if (type == "response.failed") {
    const auto* response = member(data, "response");
    // The message under `status_details` wins; the one directly under the response's `error` is
    // the fallback.
    const auto* message = string_member(member(member(response, "status_details"), "error"), "message");
    if (!message) message = string_member(member(response, "error"), "message");
    fail(message ? *message : std::string("response failed"), out);
  }
}

// Ends the stream with what was not streamed, followed by the usage. If text deltas arrived but no
// reasoning did, the message texts are skipped and the reasoning summaries are still sent.
void OpenAiResponsesEventParser::complete(const json* data, std::vector<LlmStreamEvent>& out) {
  done_ = true;
  const auto* response = member(data, "response");
  if (const auto* output = member(response, "output"); output && output->is_array()) {
    for (const auto& element : *output) {
      const auto* type = string_member(&element, "type");
      if (!type) continue;
      // The flag covers the whole response: one streamed text delta suppresses the text of all
      // message items here.
      if (*type == "message" && !text_streamed_) {
        const auto* content = member(element, "content");
        if (!content || !content->is_array()) continue;
        for (const auto& part : *content) {
          const auto* part_type = string_member(&part, "type");
          if (!part_type || *part_type != "output_text") continue;
          if (const auto* text = non_empty_string(&part, "text")) out.push_back(stream::TextDelta{*text});
        }
      } else if (*type == "reasoning" && !reasoning_streamed_) {
        const auto* summary = member(element, "summary");
        if (!summary || !summary->is_array()) continue;
        for (const auto& part : *summary) {
          if (const auto* text = non_empty_string(&part, "text")) out.push_back(stream::ThinkingDelta{*text});
        }
      } else if (*type == "function_call" && !item_done_seen_) {
        out.push_back(tool_call_of(element));
      } else if (*type == "web_search_call" && !item_done_seen_) {
        // The item was never seen as done, so the start and the finished search are sent together.
        out.push_back(stream::ServerToolStarted{"web_search"});
        out.push_back(web_search_use(element));
      }
    }
  }
  const auto* usage = member(response, "usage");
  const std::uint32_t input = token_count(usage, "input_tokens");
  const std::uint32_t output = token_count(usage, "output_tokens");
  // Sent even when the response has no usage, then as zeros. The total is computed here, not read:
  // 10 in and 5 out give 15.
  out.push_back(stream::Usage{{input, output, input + output}});
}

void OpenAiResponsesEventParser::fail(std::string text, std::vector<LlmStreamEvent>& out) {
  // Whichever ending comes first wins, so a later end or transport error adds no second one.
  done_ = true;
  out.push_back(stream::Error{std::move(text)});
}

void OpenAiResponsesEventParser::read_end(std::vector<LlmStreamEvent>& out) {
  // Reached when the connection closes before a completed, incomplete or failed event.
  if (!done_) fail("stream interrupted", out);
}

void OpenAiResponsesEventParser::read_error(const platform::http::SseError& error, std::vector<LlmStreamEvent>& out) {
  if (!done_) fail("SSE stream error: " + error.message(), out);
}

std::unique_ptr<LlmStream> parse_openai_responses_sse(platform::http::Response response) {
  // The stream takes over both the response and a fresh parser; the flags belong to one response,
  // so a parser cannot be reused.
  return std::make_unique<SseLlmStream>(std::move(response), std::make_unique<OpenAiResponsesEventParser>());
}

}  // namespace zarn::llm::openai_responses
