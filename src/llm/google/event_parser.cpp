/*
 * Turns Gemini's server-sent JSON chunks into stream items. read_event decodes a chunk and hands
 * it to handle_chunk, which takes the usage first, then the first candidate's parts or, if those
 * gave nothing, its grounding, and the finish reason last. Counts, the call number, the search
 * state and whether an answer came are kept between chunks, because finish and later chunks depend
 * on them. The finishing chunk and each failure set done_, after which the read functions return
 * at once, so a stream ends with one Usage or one Error.
 */
#include "llm/google/event_parser.hpp"

#include <array>
#include <algorithm>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "llm/event_json.hpp"
#include "llm/stream_error.hpp"
#include "platform/json/json.hpp"
#include "platform/log/log.hpp"
#include "platform/text/whitespace.hpp"
#include "llm/google/search_tool.hpp"

namespace zarn::llm::google {
namespace {

using nlohmann::json;
namespace log = platform::log;

constexpr std::string_view kLogTarget = "zarn_llm::google";
constexpr std::string_view kSearchTool = google::kGoogleSearch;

// Null for a missing name and also for a value that is not an object, so callers need no type
// check first. A member that holds JSON null still comes back as a pointer.
const json* member(const json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(name);
  return found == value.end() ? nullptr : &*found;
}

const std::string* string_member(const json& value, std::string_view name) {
  const auto* found = member(value, name);
  return found && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

// Counts beyond 32 bits keep their low bits; anything but a non-negative integer counts 0.
std::uint32_t token_count(const json& usage, std::string_view name) {
  const auto* count = member(usage, name);
  if (!count || !count->is_number_unsigned()) return 0;
  return static_cast<std::uint32_t>(count->get<std::uint64_t>());
}

// The fallback goes by presence, not content: an empty webSearchQueries array gives no query even
// beside a filled retrievalQueries.
std::optional<std::string> first_query(const json& grounding) {
  const json* queries = member(grounding, "webSearchQueries");
  if (!queries) queries = member(grounding, "retrievalQueries");
  if (!queries || !queries->is_array() || queries->empty() || !queries->front().is_string()) return std::nullopt;
  return queries->front().get<std::string>();
}

}  // namespace

bool is_blocking_finish_reason(std::string_view reason) {
  static constexpr std::array<std::string_view, 5> kBlocking = {"SAFETY", "RECITATION", "BLOCKLIST",
                                                                "PROHIBITED_CONTENT", "SPII"};
  return std::ranges::find(kBlocking, reason) != kBlocking.end();
}

void GeminiEventParser::read_event(const platform::http::SseEvent& event, std::vector<LlmStreamEvent>& out) {
  if (done_) return;
  const auto data = platform::text::trim(event.data);
  if (data.empty()) return;
  const auto chunk = read_event_json(kLogTarget, event.event, data);
  if (!chunk) {
    // An unreadable chunk ends the answer; with this set, read_end adds no second error when the
    // body closes.
    done_ = true;
    out.push_back(stream::Error{"invalid JSON: " + chunk.error().message()});
    return;
  }
  if (auto error = in_stream_error(chunk->value)) {
    done_ = true;
    out.push_back(stream::Error{std::move(*error)});
    return;
  }
  // Other JSON, such as [1,2], is passed over and the stream goes on.
  if (chunk->value.is_object()) handle_chunk(*chunk, out);
}

void GeminiEventParser::read_end(std::vector<LlmStreamEvent>& out) {
  if (done_) return;
  log::debug(kLogTarget, "Gemini SSE stream ended without finishReason");
  done_ = true;
  out.push_back(stream::Error{"stream interrupted"});
}

void GeminiEventParser::read_error(const platform::http::SseError& error, std::vector<LlmStreamEvent>& out) {
  if (done_) return;
  const auto text = error.message();
  log::debug(kLogTarget, "Gemini SSE stream error", {{"e", text}});
  done_ = true;
  out.push_back(stream::Error{"SSE stream error: " + text});
}

// Candidates after the first are not read. A chunk without candidates still updates the usage,
// since read_usage runs before that check.
void GeminiEventParser::handle_chunk(const platform::json::LenientJson& data, std::vector<LlmStreamEvent>& out) {
  const json& chunk = data.value;
  read_usage(chunk);
  const auto* candidates = member(chunk, "candidates");
  if (!candidates || !candidates->is_array() || candidates->empty()) return;
  const json& candidate = candidates->front();
  const bool finished = string_member(candidate, "finishReason") != nullptr;
  if (!read_parts(candidate, data, out)) read_grounding(candidate, out);
  if (finished) finish(candidate, out);
}

void GeminiEventParser::read_usage(const json& chunk) {
  const auto* metadata = member(chunk, "usageMetadata");
  if (!metadata) return;
  // Each report replaces the previous one whole: a count missing here becomes 0 instead of keeping
  // its earlier value. The total is summed from these two in 32 bits, so 1 + 4294967295 gives 0.
  usage_.prompt_tokens = token_count(*metadata, "promptTokenCount");
  usage_.completion_tokens = token_count(*metadata, "candidatesTokenCount");
  usage_.total_tokens = usage_.prompt_tokens + usage_.completion_tokens;
  if (const auto* traffic = string_member(*metadata, "trafficType")) {
    log::debug(kLogTarget, "Vertex AI traffic type", {{"traffic_type", *traffic}});
  }
}

bool GeminiEventParser::read_parts(const json& candidate, const platform::json::LenientJson& data,
                                   std::vector<LlmStreamEvent>& out) {
  const auto* content = member(candidate, "content");
  const auto* parts = content ? member(*content, "parts") : nullptr;
  if (!parts || !parts->is_array()) return false;
  bool made = false;  // a text kept back for its cut pair counts too
  for (const auto& part : *parts) {
    if (!part.is_object()) continue;
    // One part can hold both a text and a call; the text goes out first.
    if (const auto* text = string_member(part, "text"); text && !text->empty()) {
      made = true;
      const auto* thought = member(part, "thought");
      // Only a JSON true marks a thought; the string "true" leaves the text in the answer proper.
      const bool thinking = thought && thought->is_boolean() && thought->get<bool>();
      texts().add(out, thinking ? DeltaKind::Thinking : DeltaKind::Text, *text, data.cut_of(*text));
      if (!thinking) answered_ = true;
    }
    const auto* function_call = member(part, "functionCall");
    if (!function_call) continue;
    // The counter runs across chunks, so a stream's third call is gemini_call_2 whichever chunk
    // brings it.
    ToolCall call{.id = fmt::format("gemini_call_{}", call_counter_++), .name = {}, .arguments = {}};
    if (const auto* name = string_member(*function_call, "name")) call.name = *name;
    const auto* args = member(*function_call, "args");
    // Missing args become an empty object, while an explicit null is written as null.
    call.arguments = args ? platform::json::dump_json(*args) : "{}";
    if (const auto* signature = string_member(part, "thoughtSignature")) call.thought_signature = *signature;
    out.push_back(stream::ToolCall{std::move(call)});
    answered_ = true;
    made = true;
  }
  return made;
}

// An empty object moves state 0 to 1 and reports the start; anything else moves 0 or 1 to 2 and
// reports the use. A search can therefore be reported as used without a start before it, and in
// state 2 further grounding is ignored.
void GeminiEventParser::read_grounding(const json& candidate, std::vector<LlmStreamEvent>& out) {
  if (search_state_ >= 2) return;
  const auto* grounding = member(candidate, "groundingMetadata");
  if (!grounding) return;
  if (grounding->is_object() && grounding->empty()) {
    if (search_state_ == 0) {
      search_state_ = 1;
      out.push_back(stream::ServerToolStarted{std::string(kSearchTool)});
    }
    return;
  }
  search_state_ = 2;
  out.push_back(stream::ServerToolUse{{.name = std::string(kSearchTool), .query = first_query(*grounding)}});
}

// A withheld answer would otherwise read as an empty success.
void GeminiEventParser::finish(const json& candidate, std::vector<LlmStreamEvent>& out) {
  // handle_chunk calls this only after finding finishReason to be a string, so the pointer is not
  // null here.
  const auto& reason = *string_member(candidate, "finishReason");
  if (!answered_ && is_blocking_finish_reason(reason)) {
    stream::Refusal refusal{.category = reason, .explanation = {}};
    if (const auto* message = string_member(candidate, "finishMessage")) refusal.explanation = *message;
    out.push_back(std::move(refusal));
  }
  // Usage is the last item pushed. A text half still held back then lands before it, because
  // settle sees that the list has grown past the held position.
  done_ = true;
  out.push_back(stream::Usage{usage_});
}

std::unique_ptr<LlmStream> parse_gemini_sse(platform::http::Response response) {
  return std::make_unique<SseLlmStream>(std::move(response), std::make_unique<GeminiEventParser>());
}

}  // namespace zarn::llm::google
