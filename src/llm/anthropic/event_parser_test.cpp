/*
 * Feeds hand-written events to the parser and compares the complete list of items it yields. parse
 * runs one fresh parser over a list of events and then ends the body; small builders wrap a block
 * or delta in its event, and expect_cases checks tables of named cases. Whole lists are compared,
 * so a surplus, missing or misplaced item fails a case as surely as a wrong one. Separate tests
 * cover the log lines of dropped events and a failure reported by the decoder.
 */
#include "llm/anthropic/event_parser.hpp"

#include <gtest/gtest.h>

#include "llm/stream_items_test_support.hpp"
#include "support/log_capture.hpp"

namespace zarn::llm::anthropic {
namespace {

using nlohmann::json;
using Items = std::vector<LlmStreamEvent>;

// The data stays a plain string, not a JSON value, so that a case can also send broken JSON.
struct Event {
  std::string name;
  std::string data;
};

// What a stream over these events yields when the body ends after the last one.
Items parse(const std::vector<Event>& events) {
  // A new parser for each list, so no block, count or finished state leaks from one case into the
  // next.
  AnthropicEventParser parser;
  Items items;
  for (const auto& event : events) {
    parser.on_event({.event = event.name, .data = event.data, .id = {}, .retry = {}}, items);
  }
  // Runs for every list. After message_stop or an error it must add nothing; after any other last
  // event it adds the "stream interrupted" error.
  parser.on_end(items);
  return items;
}

// The library keeps object members sorted, so their order in the literal does not matter. A
// malformed literal throws and fails the test.
LlmStreamEvent raw(std::string_view block) { return stream::RawContentBlock{json::parse(block)}; }
// A text block whose text is the last `text` bytes the deltas carried.
LlmStreamEvent streamed(std::string_view block, std::size_t text) {
  return stream::RawContentBlock{json::parse(block), text};
}

// The block is pasted in as it stands, so start("{oops") makes the data of the whole event
// unreadable.
Event start(std::string_view block) {
  return {"content_block_start", R"({"type":"content_block_start","index":0,"content_block":)" + std::string(block) + "}"};
}
// Written without spaces and in the order type, index, delta, so that a text delta built on it has
// the form the exact read accepts.
Event delta(std::string_view body) {
  return {"content_block_delta", R"({"type":"content_block_delta","index":0,"delta":)" + std::string(body) + "}"};
}
Event text_piece(std::string_view text) { return delta(R"({"type":"text_delta","text":")" + std::string(text) + R"("})"); }
// Built through the library because the pieces hold quotes of their own, which dump escapes: {"pat
// becomes {\"pat inside the string.
Event json_piece(std::string_view piece) { return delta(json{{"type", "input_json_delta"}, {"partial_json", piece}}.dump()); }

const Event kBlockStop{"content_block_stop", R"({"type":"content_block_stop","index":0})"};
// Data that is no JSON shows in each case using it that message_stop is acted on without being
// parsed.
const Event kStop{"message_stop", "not even json"};
// What message_stop gives when no event has reported a token count.
const LlmStreamEvent kNoUsage = stream::Usage{{0, 0, 0}};
const LlmStreamEvent kInterrupted = stream::Error{"stream interrupted"};

struct Case {
  std::string name;
  std::vector<Event> events;
  Items expected;
};

void expect_cases(const std::vector<Case>& cases) {
  // EXPECT instead of ASSERT lets the remaining cases run after a failure, and the name tells
  // which one failed.
  for (const auto& c : cases) EXPECT_EQ(parse(c.events), c.expected) << c.name;
}

TEST(AnthropicEvents, BlocksGiveTheirItemsThenTheirRawBlock) {
  // Tool cases expect two views of the same input: the call keeps the joined text exactly, while
  // the raw block holds the parsed object, or {} when the text is empty or cut short. The web
  // search result has no item of its own at its stop, because its raw block was handed on at its
  // start. In the last case nothing is usable: a broken start, a number as text, an array as delta
  // and a negative count leave just the zero usage.
  expect_cases({
      {"ping and unknown events yield nothing",
       {{"ping", "{}"}, {"something_new", "{}"}, kStop},
       {kNoUsage}},
      {"a tool block without input deltas has empty arguments and an empty input object",
       {start(R"({"type":"tool_use","id":"t1","name":"glob","input":{"ignored":1}})"), kBlockStop, kStop},
       {stream::ToolCall{{.id = "t1", .name = "glob", .arguments = ""}},
        raw(R"({"type":"tool_use","id":"t1","name":"glob","input":{}})"), kNoUsage}},
      {"pieces split inside a key join to the arguments and parse to the input",
       {start(R"({"type":"tool_use","id":"t1","name":"glob"})"), json_piece(R"({"pat)"),
        json_piece(R"(tern": "*.md"})"), kBlockStop, kStop},
       {stream::ToolCall{{.id = "t1", .name = "glob", .arguments = R"({"pattern": "*.md"})"}},
        raw(R"({"type":"tool_use","id":"t1","name":"glob","input":{"pattern":"*.md"}})"), kNoUsage}},
      {"a truncated object keeps its text and sends an empty input",
       {start(R"({"type":"tool_use","id":"t1","name":"glob"})"), json_piece(R"({"pattern": )"), kBlockStop, kStop},
       {stream::ToolCall{{.id = "t1", .name = "glob", .arguments = R"({"pattern": )"}},
        raw(R"({"type":"tool_use","id":"t1","name":"glob","input":{}})"), kNoUsage}},
      {"an empty text block and an empty text delta yield nothing",
       {start(R"({"type":"text","text":""})"), text_piece(""), kBlockStop, kStop},
       {kNoUsage}},
      {"citations travel in the raw text block",
       {start(R"({"type":"text","text":""})"), text_piece("See"),
        delta(R"({"type":"citations_delta","citation":{"url":"u"}})"), kBlockStop, kStop},
       {stream::TextDelta{"See"}, streamed(R"({"type":"text","citations":[{"url":"u"}]})", 3), kNoUsage}},
      {"redacted thinking keeps its data",
       {start(R"({"type":"redacted_thinking","data":"opaque"})"), kBlockStop, kStop},
       {stream::ThinkingBlock{RedactedThinking{"opaque"}}, raw(R"({"type":"redacted_thinking","data":"opaque"})"),
        kNoUsage}},
      {"a web search shows its start, its query and the raw result block",
       {start(R"({"type":"server_tool_use","id":"s1","name":"web_search"})"), json_piece(R"({"query":"zig"})"),
        kBlockStop, start(R"({"type":"web_search_tool_result","tool_use_id":"s1","content":[]})"), kBlockStop, kStop},
       {stream::ServerToolStarted{"web_search"}, stream::ServerToolUse{{.name = "web_search", .query = "zig"}},
        raw(R"({"type":"server_tool_use","id":"s1","name":"web_search","input":{"query":"zig"}})"),
        raw(R"({"type":"web_search_tool_result","tool_use_id":"s1","content":[]})"), kNoUsage}},
      {"a server tool without name is called server_tool",
       {start(R"({"type":"server_tool_use","id":"s1"})"), kBlockStop, kStop},
       {stream::ServerToolStarted{"server_tool"}, stream::ServerToolUse{{.name = "server_tool", .query = {}}},
        raw(R"({"type":"server_tool_use","id":"s1","name":"server_tool","input":{}})"), kNoUsage}},
      {"data that is no JSON and members of the wrong type are ignored",
       {start("{oops"), start(R"({"type":"text"})"), delta(R"({"type":"text_delta","text":7})"), delta("[1]"),
        {"message_start", R"({"message":{"usage":{"input_tokens":-3}}})"}, kBlockStop, kStop},
       {kNoUsage}},
  });
}

// Text deltas are read without a document when they have the usual shape; every other shape,
// odd or broken, is read as the full parse reads it.
TEST(AnthropicEvents, TextDeltasOfEveryShapeReadAsTheFullParseReadsThem) {
  // Sends the delta alone, with no block start and no message_stop, so the list always closes with
  // the interruption error.
  const auto text_of = [](std::string data) {
    Items items = parse({{"content_block_delta", std::move(data)}});
    // With that error gone, an empty list means that the delta gave no text.
    items.pop_back();  // the end of the stream
    return items;
  };
  // The answer shared by the shapes that differ only in layout, order or extra members.
  const Items hello = {stream::TextDelta{"hello"}};
  // An empty expected list stands for two outcomes: an event refused as a whole, such as index 01
  // or a trailing comma, and a readable one with nothing to hand on, such as empty text or the
  // number 5. The cases with a further member or white space after the text get past both fixed
  // heads and fail only at the closing braces, which tests that the general scan starts afresh.
  const struct {
    const char* name;
    std::string data;
    Items expected;
  } cases[] = {
      {"the usual shape", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"hello"}})", hello},
      {"the usual shape, a later block",
       R"({"type":"content_block_delta","index":12,"delta":{"type":"text_delta","text":"hello"}})", hello},
      {"the usual shape with escapes",
       R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a\"b\u00e9"}})",
       {stream::TextDelta{"a\"b\u00e9"}}},
      {"the usual shape then a member more",
       R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"hello","x":1}})", hello},
      {"the usual shape then white space", "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"hello\"} }\n", hello},
      {"the usual shape with a leading zero refuses the whole event",
       R"({"type":"content_block_delta","index":01,"delta":{"type":"text_delta","text":"hello"}})", {}},
      {"the usual shape with a byte after it refuses the whole event",
       R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"hello"}}x)", {}},
      {"the usual shape cut short refuses the whole event",
       R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"hello"})", {}},
      {"members in another order, spaced",
       " {\"delta\" : {\"text\" : \"hello\", \"type\":\"text_delta\"},\n\"index\":3} ", hello},
      {"members the parser does not read",
       R"({"extra":[1,{"a":null}],"delta":{"type":"text_delta","text":"hello","more":true},"index":0})", hello},
      {"escapes and characters beyond ASCII",
       R"({"delta":{"type":"text_delta","text":"a\"b\n\u00e9\ud83d\ude00 ü"}})",
       {stream::TextDelta{"a\"b\n\u00e9\U0001F600 \u00fc"}}},
      {"a second delta member: the last counts",
       R"({"delta":{"type":"text_delta","text":"first"},"delta":{"type":"text_delta","text":"hello"}})", hello},
      {"an escaped key", R"({"del\u0074a":{"type":"text_delta","text":"hello"}})", hello},
      {"empty text", R"({"delta":{"type":"text_delta","text":""}})", {}},
      {"a lone surrogate reads as U+FFFD", R"({"delta":{"type":"text_delta","text":"\ud83d"}})",
       {stream::TextDelta{"\uFFFD"}}},
      {"a trailing comma refuses the whole event", R"({"delta":{"type":"text_delta","text":"hello"},})", {}},
      {"text that is no string", R"({"delta":{"type":"text_delta","text":5}})", {}},
      {"another kind of delta", R"({"delta":{"type":"thinking_delta","thinking":"hmm"}})",
       {stream::ThinkingDelta{"hmm"}}},
  };
  // The name is a plain C string here, printed when the case fails.
  for (const auto& c : cases) EXPECT_EQ(text_of(c.data), c.expected) << c.name;
}

// A lone surrogate escape reads as U+FFFD, as invalid UTF-8 does, and costs its delta nothing else;
// a pair cut across two deltas makes its character.
TEST(AnthropicEvents, LoneSurrogatesReadAsTheReplacementCharacter) {
  // Everything up to the opening quote of the text; each case adds the text, its closing quote and
  // the two braces.
  const std::string usual = R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")";
  expect_cases({
      {"a high half in the middle", {text_piece(R"(before \ud800 after)"), kStop},
       {stream::TextDelta{"before \uFFFD after"}, kNoUsage}},
      {"a low half at the start, in the usual shape", {{"content_block_delta", usual + R"(\udc00 after"}})"}, kStop},
       {stream::TextDelta{"\uFFFD after"}, kNoUsage}},
      {"a pair cut across two deltas",
       {text_piece(R"(smile \ud83d)"), text_piece(R"(\ude00 done)"), kStop},
       {stream::TextDelta{"smile \U0001F600 done"}, kNoUsage}},
      {"a pair cut across two deltas in the usual shape",
       {{"content_block_delta", usual + R"(smile \ud83d"}})"}, {"content_block_delta", usual + R"(\ude00 done"}})"}, kStop},
       {stream::TextDelta{"smile \U0001F600 done"}, kNoUsage}},
      {"a whole pair stays one character", {text_piece(R"(\ud83d\ude00)"), kStop},
       {stream::TextDelta{"\U0001F600"}, kNoUsage}},
      {"in thinking too",
       {delta(R"({"type":"thinking_delta","thinking":"hm\udbff"})"), kStop},
       {stream::ThinkingDelta{"hm\uFFFD"}, kNoUsage}},
  });
}

// The raw blocks hold what the deltas handed on: a text block counts its cut pair's character
// once and a high half it ended with as U+FFFD; a thinking block's text has them too.
TEST(AnthropicEvents, BlocksEndedByAHalfHoldItAsTheReplacementCharacter) {
  const Event thinking_start = start(R"({"type":"thinking","thinking":""})");
  // Pastes the text in unescaped, as text_piece does, so a lone half can be written as an escape.
  const auto thinking = [](std::string_view text) {
    return delta(R"({"type":"thinking_delta","thinking":")" + std::string(text) + R"("})");
  };
  // Without a signature the block's stop would give an error in place of the thinking block.
  const Event signature = delta(R"({"type":"signature_delta","signature":"sig"})");
  // The sizes are UTF-8 bytes. In the first case a is 1, the joined U+1F600 is 4, b is 1 and
  // U+FFFD is 3, together 9. In the second the lone half counts 3, so the block is not taken for
  // an empty one. For thinking, the half still held at the stop must appear in the delta, the
  // thinking block and the raw block alike.
  expect_cases({
      {"a text block",
       {start(R"({"type":"text"})"), text_piece(R"(a\ud83d)"), text_piece(R"(\ude00b\ud83d)"), kBlockStop, kStop},
       {stream::TextDelta{"a\U0001F600b\uFFFD"}, streamed(R"({"type":"text"})", 9), kNoUsage}},
      {"a text block of one high half",
       {start(R"({"type":"text"})"), text_piece(R"(\ud83d)"), kBlockStop, kStop},
       {stream::TextDelta{"\uFFFD"}, streamed(R"({"type":"text"})", 3), kNoUsage}},
      {"a thinking block",
       {thinking_start, thinking(R"(x\ud83d)"), thinking(R"(\ude00\ud83d)"), signature, kBlockStop, kStop},
       {stream::ThinkingDelta{"x"}, stream::ThinkingDelta{"\U0001F600\uFFFD"},
        stream::ThinkingBlock{Thinking{"x\U0001F600\uFFFD", "sig"}},
        raw(R"({"type":"thinking","thinking":"x\ud83d\ude00\ufffd","signature":"sig"})"), kNoUsage}},
  });
}

// Data the full parse cannot read drops its event, and the log says so: a delta's text is never
// lost in silence.
TEST(AnthropicEvents, DroppedEventsAreLogged) {
  // Every bracket is closed, so the nesting depth is the only reason to refuse it.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // Set up before the parse below, whose log lines it has to catch.
  test::LogCapture log;
  // The deep value sits in a member that the parser would otherwise skip, next to a well-formed
  // text. "lost" must be missing from the joined text, while the deltas before and after it are
  // kept.
  EXPECT_EQ(joined_text(parse({text_piece("kept "), delta(R"({"type":"text_delta","text":"lost","x":)" + deep + "}"),
                               text_piece("also kept"), start("{oops"), kStop})),
            (Items{stream::TextDelta{"kept also kept"}, kNoUsage}));
  // Narrowed to the parser's own log target, so lines from elsewhere do not change the count.
  const auto lines = test::lines_containing(log.lines(), "zarn_llm::anthropic");
  // ASSERT, because the checks below index both lines. Two are expected, in event order: the deep
  // delta, then the broken block start.
  ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
  EXPECT_NE(lines[0].find("an event that could not be read was dropped"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("content_block_delta"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("nesting deeper than"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("content_block_start"), std::string::npos) << lines[1];
}

// Numbers too large for a double make parse_json refuse the event, but it is JSON: its text is
// kept, and the quick read of text deltas reads it no differently.
TEST(AnthropicEvents, NumbersPastADoublesRangeKeepTheirText) {
  // A double ends near 1.8e308, so 1e400 is too large, and so is an integer of 400 nines, which
  // does not fit 64 bits either.
  for (const std::string& number : {std::string("1e400"), std::string(400, '9')}) {
    // The number follows the text inside the delta: the exact read fails at the comma, and the
    // general scan has to skip the number.
    const std::string usual_then_more =
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"kept","n":)" + number + "}}";
    // Here the number is the index, outside the delta, and text comes before type, so neither
    // fixed head can match.
    const std::string other_order = R"({"index":)" + number + R"(,"delta":{"text":"kept","type":"text_delta"}})";
    const Items kept{stream::TextDelta{"kept"}, kNoUsage};
    EXPECT_EQ(parse({{"content_block_delta", usual_then_more}, kStop}), kept) << number;
    EXPECT_EQ(parse({{"content_block_delta", other_order}, kStop}), kept) << number;
  }
}

TEST(AnthropicEvents, UsageCountsAndRefusals) {
  // Reports 12 input tokens, which must last through the later events until message_stop.
  const Event start_12{"message_start", R"({"type":"message_start","message":{"usage":{"input_tokens":12}}})"};
  // 4294967297 is 2^32 + 1, so its low 32 bits are 1; the fraction 2.5 counts 0, and the total is
  // 1. With stop_details null the lookups find nothing, which leaves the refusal's members unset.
  // Each refusal is followed by the usage, as it does not end the stream.
  expect_cases({
      {"input and output tokens add up",
       {start_12, {"message_delta", R"({"delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":30}})"}, kStop},
       {stream::Usage{{12, 30, 42}}}},
      {"counts beyond 32 bits keep their low bits, fractions count nothing",
       {{"message_start", R"({"message":{"usage":{"input_tokens":4294967297}}})"},
        {"message_delta", R"({"usage":{"output_tokens":2.5}})"}, kStop},
       {stream::Usage{{1, 0, 1}}}},
      {"a refusal without details has no members and the stream goes on to its usage",
       {start_12, {"message_delta", R"({"delta":{"stop_reason":"refusal","stop_details":null}})"}, kStop},
       {stream::Refusal{}, stream::Usage{{12, 0, 12}}}},
      {"a refusal carries its category and explanation",
       {{"message_delta",
         R"({"delta":{"stop_reason":"refusal","stop_details":{"category":"cyber","explanation":"no","x":1}}})"},
        kStop},
       {stream::Refusal{.category = "cyber", .explanation = "no"}, kNoUsage}},
  });
}

TEST(AnthropicEvents, FailuresEndTheStreamWithOneError) {
  const Event thinking_start = start(R"({"type":"thinking","thinking":""})");
  // Some lists go on with message_stop after the error, and parse ends the body in every case;
  // neither may add a second closing item. The thinking case keeps the delta already handed on
  // before its error. The last case turns this round: after the usage, neither late text nor an
  // error event counts.
  expect_cases({
      {"the provider's error message",
       {{"error", R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"}, kStop},
       {stream::Error{"Overloaded"}}},
      {"an error event without a message", {{"error", "gibberish"}}, {stream::Error{"unknown error"}}},
      {"a thinking block without signature",
       {thinking_start, delta(R"({"type":"thinking_delta","thinking":"hm"})"), kBlockStop, kStop},
       {stream::ThinkingDelta{"hm"}, stream::Error{"Anthropic thinking block missing signature"}}},
      {"a redacted thinking block without data",
       {start(R"({"type":"redacted_thinking","data":5})"), kBlockStop},
       {stream::Error{"Anthropic redacted_thinking block missing data"}}},
      {"the body ending right after a block stop gives its raw block first",
       {start(R"({"type":"text"})"), text_piece("hi"), kBlockStop},
       {stream::TextDelta{"hi"}, streamed(R"({"type":"text"})", 2), kInterrupted}},
      {"nothing after message_stop counts", {kStop, text_piece("late"), {"error", "{}"}}, {kNoUsage}},
  });
}

TEST(AnthropicEvents, DecoderFailuresArePrefixed) {
  AnthropicEventParser parser;
  Items items;
  // Calls the parser directly, since parse can only end a body normally.
  parser.on_error(platform::http::SseError(platform::http::SseError::Kind::Transport, "connection reset"), items);
  // The end still comes after the failure and must not add an interruption error, hence the single
  // item below.
  parser.on_end(items);
  ASSERT_EQ(items.size(), 1u);
  const auto* error = std::get_if<stream::Error>(&items[0]);
  ASSERT_NE(error, nullptr);
  // "SSE stream error: " is put in front by the parser and the rest comes from the error's own
  // message; comparing the start leaves the wording after it free.
  EXPECT_TRUE(error->text.starts_with("SSE stream error: Transport error: ")) << error->text;
}

}  // namespace
}  // namespace zarn::llm::anthropic
