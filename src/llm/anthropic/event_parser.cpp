/*
 * Turns the server-sent events of one answer into stream items. read_event chooses by event name:
 * a text delta is first tried with a scan that builds no document, and what that scan declines
 * goes through the full JSON parse. start_block, apply_delta and stop_block then share the fields
 * of the one block being streamed: start resets them, deltas fill them, stop empties them into
 * finished items. Token counts are kept from message_start and message_delta until message_stop
 * reports them. Once finish has set done_, later events, errors and the end of the body add
 * nothing.
 */
#include "llm/anthropic/event_parser.hpp"

#include <utility>

#include "llm/event_json.hpp"
#include "platform/json/json.hpp"
#include "platform/json/scan.hpp"

namespace zarn::llm::anthropic {
namespace {

using nlohmann::json;

constexpr std::string_view kLogTarget = "zarn_llm::anthropic";

// Gives null for a value that is no object as well as for an absent name, so lookups can be
// chained without type checks. The pointer leads into `value` and lasts only as long as that
// document is left alone.
const json* member(const json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(name);
  return found == value.end() ? nullptr : &*found;
}

// A member of the wrong type counts as absent: {"data":5} gives nullopt for "data".
std::optional<std::string> string_member(const json& value, std::string_view name) {
  const auto* found = member(value, name);
  if (!found || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

void append_string_member(std::string& to, const json& value, std::string_view name) {
  const auto* found = member(value, name);
  if (found && found->is_string()) to += found->get_ref<const std::string&>();
}

// Counts beyond 32 bits keep their low bits; anything but a non-negative integer counts 0.
std::uint32_t token_count(const json& usage, std::string_view name) {
  const auto* count = member(usage, name);
  // The JSON library stores a parsed non-negative integer as unsigned, so -3 (signed) and 2.5
  // (floating point) both stop here.
  if (!count || !count->is_number_unsigned()) return 0;
  return static_cast<std::uint32_t>(count->get<std::uint64_t>());
}

// A tool called without input deltas leaves the text empty, and a cut answer may leave {"pattern":
// with no value; both give {} here.
json parse_or_empty_object(const std::string& text) {
  auto parsed = platform::json::parse_json(text);
  return parsed ? std::move(*parsed) : json::object();
}

// The delta object of a text delta: its type and text, any other member skipped.
bool scan_text_delta_object(platform::json::JsonScanner& in, std::string& text) {
  if (!in.consume('{')) return false;
  // A repeated type or text ends the scan, because the full parse keeps the last of two equal
  // members and has to decide that case.
  bool typed = false;
  bool has_text = false;
  do {
    const auto key = in.plain_key();
    if (!key || !in.consume(':')) return false;
    if (*key == "type") {
      std::string type;
      if (typed || !in.string(type) || type != "text_delta") return false;
      typed = true;
    } else if (*key == "text") {
      if (has_text || !in.string(text)) return false;
      has_text = true;
    } else if (!in.skip_value()) {
      return false;
    }
  } while (in.consume(','));
  return in.consume('}') && typed && has_text;
}

// The delta in the very form the service writes it, read with two comparisons and the scan of
// its text; false for any other spacing or order, which the general scan below reads.
bool exact_text_delta(std::string_view data, std::string& text) {
  // Both heads must match byte for byte; only the index between them may vary in length.
  constexpr std::string_view kHead = R"({"type":"content_block_delta","index":)";
  constexpr std::string_view kDelta = R"(,"delta":{"type":"text_delta","text":)";
  if (!data.starts_with(kHead)) return false;
  std::size_t at = kHead.size();
  const std::size_t digits = at;
  while (at < data.size() && data[at] >= '0' && data[at] <= '9') ++at;
  // JSON allows no leading zero: 0 and 12 pass, while 01 or no digit at all fails.
  if (at == digits || (at - digits > 1 && data[digits] == '0')) return false;
  if (data.substr(at, kDelta.size()) != kDelta) return false;
  platform::json::JsonScanner in(data.substr(at + kDelta.size()));
  // The two braces close the delta and the event. A further member, white space between the braces
  // or a stray byte makes this false.
  return in.string(text) && in.consume('}') && in.consume('}') && in.at_end();
}

// The text of the delta nearly every event of an answer is,
// {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"…"}}, members in
// any order, read without building a document; false for every other shape, which the full
// parse reads. `text` is the caller's, reused from event to event.
bool scanned_text_delta(std::string_view data, std::string& text) {
  text.clear();
  if (exact_text_delta(data, text)) return true;
  // The exact read may have filled `text` before it failed on what follows, so the general scan
  // starts from an empty string again.
  text.clear();
  platform::json::JsonScanner in(data);
  if (!in.consume('{')) return false;
  bool has_delta = false;
  do {
    const auto key = in.plain_key();
    if (!key || !in.consume(':')) return false;
    if (*key == "delta") {
      // A second delta is left to the full parse, where the last one wins: "first" followed by
      // "hello" must read as "hello". The event's own type is skipped like any other member, since
      // the caller has already chosen by event name.
      if (std::exchange(has_delta, true) || !scan_text_delta_object(in, text)) return false;
    } else if (!in.skip_value()) {
      return false;
    }
  } while (in.consume(','));
  return in.consume('}') && in.at_end() && has_delta;
}

}  // namespace

void AnthropicEventParser::finish(std::vector<LlmStreamEvent>& out, LlmStreamEvent last) {
  done_ = true;
  out.push_back(std::move(last));
}

void AnthropicEventParser::read_event(const platform::http::SseEvent& event, std::vector<LlmStreamEvent>& out) {
  if (done_) return;
  const auto& name = event.event;
  // Handled before any parsing, so the data of this event is never looked at.
  if (name == "message_stop") {
    const std::uint32_t total = input_tokens_ + output_tokens_;
    finish(out, stream::Usage{{input_tokens_, output_tokens_, total}});
    return;
  }
  const bool known = name == "message_start" || name == "content_block_start" || name == "content_block_delta" ||
                     name == "content_block_stop" || name == "message_delta" || name == "error";
  if (!known) return;
  if (name == "content_block_delta") {
    // On false the buffer's content is ignored and the same data goes through the full parse
    // below.
    if (scanned_text_delta(event.data, scanned_)) {
      text_bytes_ += texts().add(out, DeltaKind::Text, scanned_);
      return;
    }
  }
  const auto parsed = read_event_json(kLogTarget, name, event.data);
  // Comes before the check of `parsed`: an error event whose data cannot be read must still end
  // the stream, then with "unknown error".
  if (name == "error") {
    std::optional<std::string> message;
    if (parsed) {
      if (const auto* error = member(parsed->value, "error")) message = string_member(*error, "message");
    }
    finish(out, stream::Error{message.value_or("unknown error")});
    return;
  }
  // Unreadable data costs only its own event; the open block and the counts stay as they were.
  if (!parsed) return;
  const json& data = parsed->value;
  if (name == "message_start") {
    const auto* message = member(data, "message");
    if (const auto* usage = message ? member(*message, "usage") : nullptr) {
      input_tokens_ = token_count(*usage, "input_tokens");
    }
  } else if (name == "content_block_start") {
    if (const auto* block = member(data, "content_block")) start_block(*block, out);
  } else if (name == "content_block_delta") {
    if (const auto* delta = member(data, "delta"); delta && delta->is_object()) apply_delta(*delta, *parsed, out);
  } else if (name == "content_block_stop") {
    stop_block(out);
  } else {
    // Only message_delta is left here, as the names outside the list above have already returned.
    message_delta(data, out);
  }
}

void AnthropicEventParser::start_block(const json& block, std::vector<LlmStreamEvent>& out) {
  const std::string type = string_member(block, "type").value_or("");
  if (type == "text") {
    text_bytes_ = 0;
    citations_.clear();
  } else if (type == "tool_use") {
    // An input member in the start block is not read; the arguments come from the input_json_delta
    // pieces alone.
    tool_id_ = string_member(block, "id").value_or("");
    tool_name_ = string_member(block, "name").value_or("");
    tool_input_.clear();
  } else if (type == "thinking" || type == "redacted_thinking") {
    thinking_text_.clear();
    signature_.clear();
    // Redacted data arrives whole with the start. Nullopt marks it as missing, which stop_block
    // turns into an error.
    redacted_data_ = type == "redacted_thinking" ? string_member(block, "data") : std::nullopt;
  } else if (type == "server_tool_use") {
    server_tool_id_ = string_member(block, "id").value_or("");
    tool_name_ = string_member(block, "name").value_or("server_tool");
    tool_input_.clear();
    out.push_back(stream::ServerToolStarted{tool_name_});
  } else if (type == "web_search_tool_result") {
    // This block also arrives whole, so it is handed on at once and stop_block has no branch for
    // it.
    out.push_back(stream::RawContentBlock{block});
  }
  block_type_ = type;
}

void AnthropicEventParser::apply_delta(const json& delta, const platform::json::LenientJson& data,
                                       std::vector<LlmStreamEvent>& out) {
  const std::string type = string_member(delta, "type").value_or("");
  if (type == "text_delta") {
    const auto* text = member(delta, "text");
    if (text && text->is_string()) {
      // Kept as a reference into the parsed document, so that cut_of is asked about the document's
      // own string and not a copy.
      const auto& piece = text->get_ref<const std::string&>();
      text_bytes_ += texts().add(out, DeltaKind::Text, piece, data.cut_of(piece));
    }
  } else if (type == "thinking_delta") {
    const auto* thinking = member(delta, "thinking");
    if (thinking && thinking->is_string()) {
      const auto& piece = thinking->get_ref<const std::string&>();
      texts().add(out, DeltaKind::Thinking, piece, data.cut_of(piece), &thinking_text_);
    }
  } else if (type == "signature_delta") {
    append_string_member(signature_, delta, "signature");
  } else if (type == "citations_delta") {
    if (const auto* citation = member(delta, "citation")) citations_.push_back(*citation);
  } else if (type == "input_json_delta") {
    // A piece may end anywhere, even inside a key, as in {"pat followed by tern": "*.md"}, so the
    // text is only parsed when the block stops.
    append_string_member(tool_input_, delta, "partial_json");
  }
}

void AnthropicEventParser::stop_block(std::vector<LlmStreamEvent>& out) {
  // Taking the type out makes a second stop without a new start do nothing.
  const auto type = std::exchange(block_type_, std::nullopt);
  if (!type) return;
  if (*type == "tool_use") {
    auto input = parse_or_empty_object(tool_input_);
    // The call gets copies and the raw text, even if that text did not parse. It must be built
    // before the raw block, which moves the id and name away.
    out.push_back(stream::ToolCall{{.id = tool_id_, .name = tool_name_, .arguments = tool_input_}});
    out.push_back(stream::RawContentBlock{{{"type", "tool_use"},
                                           {"id", std::move(tool_id_)},
                                           {"name", std::move(tool_name_)},
                                           {"input", std::move(input)}}});
    // A moved-from string holds an unspecified value, so the fields are cleared explicitly.
    tool_id_.clear();
    tool_name_.clear();
    tool_input_.clear();
  } else if (*type == "server_tool_use") {
    auto input = parse_or_empty_object(tool_input_);
    out.push_back(stream::ServerToolUse{{.name = tool_name_, .query = string_member(input, "query")}});
    out.push_back(stream::RawContentBlock{{{"type", "server_tool_use"},
                                           {"id", std::move(server_tool_id_)},
                                           {"name", std::move(tool_name_)},
                                           {"input", std::move(input)}}});
    server_tool_id_.clear();
    tool_name_.clear();
    tool_input_.clear();
  } else if (*type == "thinking") {
    // Hands on what is still held back from the last delta and adds it to the block's text, so it
    // must run before that text is taken.
    thinking_text_ += texts().release(out, DeltaKind::Thinking);
    auto thinking = std::exchange(thinking_text_, {});
    auto signature = std::exchange(signature_, {});
    if (signature.empty()) return finish(out, stream::Error{"Anthropic thinking block missing signature"});
    out.push_back(stream::ThinkingBlock{Thinking{thinking, signature}});
    out.push_back(stream::RawContentBlock{
        {{"type", "thinking"}, {"thinking", std::move(thinking)}, {"signature", std::move(signature)}}});
  } else if (*type == "redacted_thinking") {
    auto data = std::exchange(redacted_data_, std::nullopt);
    if (!data) return finish(out, stream::Error{"Anthropic redacted_thinking block missing data"});
    out.push_back(stream::ThinkingBlock{RedactedThinking{*data}});
    out.push_back(stream::RawContentBlock{{{"type", "redacted_thinking"}, {"data", std::move(*data)}}});
  } else if (*type == "text") {
    // The released bytes belong to this block too: a held high half becomes U+FFFD and adds 3.
    text_bytes_ += texts().release(out, DeltaKind::Text).size();
    const std::size_t text_bytes = std::exchange(text_bytes_, 0);
    auto citations = std::exchange(citations_, {});
    if (text_bytes == 0 && citations.empty()) return;
    // The text itself is what the deltas carried; it is left to the reader, which has it.
    json block = {{"type", "text"}};
    // Reached with citations but no text; no delta carried any, so the block states its empty text
    // itself.
    if (text_bytes == 0) block["text"] = "";
    if (!citations.empty()) block["citations"] = std::move(citations);
    out.push_back(stream::RawContentBlock{std::move(block), text_bytes});
  }
}

void AnthropicEventParser::message_delta(const json& data, std::vector<LlmStreamEvent>& out) {
  // Replaces the count instead of adding to it, so the latest report is the one that stands.
  if (const auto* usage = member(data, "usage")) output_tokens_ = token_count(*usage, "output_tokens");
  const auto* delta = member(data, "delta");
  if (!delta || string_member(*delta, "stop_reason") != "refusal") return;
  stream::Refusal refusal;
  if (const auto* details = member(*delta, "stop_details")) {
    refusal.category = string_member(*details, "category");
    refusal.explanation = string_member(*details, "explanation");
  }
  // A refusal does not finish the stream; the usage still follows at message_stop.
  out.push_back(std::move(refusal));
}

void AnthropicEventParser::read_end(std::vector<LlmStreamEvent>& out) {
  // A body that ends after message_stop or an error is complete; any other end is an interruption.
  if (!done_) finish(out, stream::Error{"stream interrupted"});
}

void AnthropicEventParser::read_error(const platform::http::SseError& error, std::vector<LlmStreamEvent>& out) {
  if (!done_) finish(out, stream::Error{"SSE stream error: " + error.message()});
}

std::unique_ptr<LlmStream> parse_anthropic_sse(platform::http::Response response) {
  return std::make_unique<SseLlmStream>(std::move(response), std::make_unique<AnthropicEventParser>());
}

}  // namespace zarn::llm::anthropic
