/*
 * Checks GeminiEventParser by feeding it chunk texts and comparing the whole list of items that
 * comes out. Most tests are tables of cases: expect_cases runs the data of each case through
 * parse, which uses a fresh parser and ends the body after the last text. Small builders make the
 * chunks and the expected items, so a case reads as input beside output. The last two tests also
 * capture the log, and the decoder failure drives the parser by hand because parse has no way to
 * send an error.
 */
#include "llm/google/event_parser.hpp"

#include <gtest/gtest.h>

#include "platform/json/json.hpp"
#include "support/log_capture.hpp"

namespace zarn::llm::google {
namespace {

using Items = std::vector<LlmStreamEvent>;

// What a stream over these data texts yields when the body ends after the last one.
Items parse(const std::vector<std::string>& data) {
  // on_end runs for every case, so data without a finish reason gains the interrupted error, and
  // data with one also shows that the end of the body adds nothing. The items gather in one list
  // across events, which lets neighbouring text deltas merge.
  GeminiEventParser parser;
  Items items;
  for (const auto& text : data) parser.on_event({.event = "message", .data = text, .id = {}, .retry = {}}, items);
  parser.on_end(items);
  return items;
}

// The extra text lands after the closing brace of content but inside the candidate, so it has to
// begin with a comma, as in ,"finishReason":"STOP". The parts are pasted in as raw JSON, which
// lets a case pass something other than an array.
std::string parts_chunk(std::string_view parts, std::string_view extra = "") {
  return R"({"candidates":[{"content":{"role":"model","parts":)" + std::string(parts) + "}" + std::string(extra) + "}]}";
}

LlmStreamEvent text(std::string_view piece) { return stream::TextDelta{std::string(piece)}; }
// The number is the call's zero-based place in the whole stream, not in its chunk.
LlmStreamEvent call(std::uint32_t number, std::string_view name, std::string_view arguments,
                    std::optional<std::string> signature = {}) {
  return stream::ToolCall{{.id = "gemini_call_" + std::to_string(number),
                           .name = std::string(name),
                           .arguments = std::string(arguments),
                           .thought_signature = std::move(signature)}};
}
// The total is worked out here the way the parser does it, so a totalTokenCount in the data has no
// part in it.
LlmStreamEvent usage(std::uint32_t prompt, std::uint32_t completion) {
  return stream::Usage{{prompt, completion, prompt + completion}};
}

// A finishing chunk yields a Usage even when no usageMetadata came, with zero counts.
const LlmStreamEvent kNoUsage = usage(0, 0);
const LlmStreamEvent kInterrupted = stream::Error{"stream interrupted"};
// Has a finish reason and no parts, so it ends a case without adding text of its own.
const std::string kStop = R"({"candidates":[{"finishReason":"STOP"}]})";

struct Case {
  std::string name;
  std::vector<std::string> data;
  Items expected;
};

void expect_cases(const std::vector<Case>& cases) {
  // All cases share this one check, so the name in the message is what tells a failing case from
  // the others.
  for (const auto& c : cases) EXPECT_EQ(parse(c.data), c.expected) << c.name;
}

// Call numbers go on from one chunk to the next: 0 and 1 in the first, 2 in the second. A thought
// flag given as the string "true" leaves plain text, and an empty thought yields nothing. Absent
// args give {} but null args give null. A name that is not a string leaves the name empty, and a
// signature that is not a string is left out.
TEST(GeminiEventParser, PartsBecomeDeltasAndNumberedCalls) {
  expect_cases({
      {"text and two calls, then a call with the finish reason",
       {parts_chunk(R"([{"text":"Let me look."},{"functionCall":{"name":"read_file","args":{"path":"a"}}},)"
                    R"({"functionCall":{"name":"glob","args":{"pattern":"*.md"}}}])"),
        parts_chunk(R"([{"functionCall":{"name":"shell","args":{"command":"ls"}}}])", R"(,"finishReason":"STOP")")},
       {text("Let me look."), call(0, "read_file", R"({"path":"a"})"), call(1, "glob", R"({"pattern":"*.md"})"),
        call(2, "shell", R"({"command":"ls"})"), kNoUsage}},
      {"thoughts",
       {parts_chunk(R"([{"text":"hmm","thought":true},{"text":"","thought":true},{"text":"said","thought":"true"}])"),
        kStop},
       {stream::ThinkingDelta{"hmm"}, text("said"), kNoUsage}},
      {"arguments as written, signatures beside the call",
       {parts_chunk(R"([{"functionCall":{"name":"a"}},{"functionCall":{"name":"b","args":null}},)"
                    R"({"functionCall":{"args":{"x":[1,2.5]}},"thoughtSignature":"sig=="},)"
                    R"({"text":"and","functionCall":{"name":7,"args":{}},"thoughtSignature":3}])",
                    R"(,"finishReason":"STOP")")},
       {call(0, "a", "{}"), call(1, "b", "null"), call(2, "", R"({"x":[1,2.5]})", "sig=="), text("and"),
        call(3, "", "{}"), kNoUsage}},
      {"parts that are not objects, empty texts and unknown members are skipped",
       {parts_chunk(R"([1,"x",null,{"text":""},{"inlineData":{}}])"), parts_chunk("{}"), kStop},
       {kNoUsage}},
  });
}

// The first case expects 12 and 30, the later report, with "a" and "b" merged into one delta. In
// the second, the completion count of 3 falls back to 0 because the finishing chunk does not
// repeat it, and -4 counts as 0. In the third, 4294967297 is 2^32 + 1 and keeps 1; adding
// 4294967295 then wraps the total to 0.
TEST(GeminiEventParser, UsageIsTheLastReportedCount) {
  expect_cases({
      {"counts of the last chunk read",
       {R"({"candidates":[{"content":{"parts":[{"text":"a"}]}}],"usageMetadata":{"promptTokenCount":5,"candidatesTokenCount":1}})",
        R"({"candidates":[{"content":{"parts":[{"text":"b"}]},"finishReason":"STOP"}],)"
        R"("usageMetadata":{"promptTokenCount":12,"candidatesTokenCount":30,"thoughtsTokenCount":99,"totalTokenCount":141}})"},
       {text("ab"), usage(12, 30)}},
      {"a missing count is 0, and so is one that is not a non-negative integer",
       {R"({"usageMetadata":{"promptTokenCount":5,"candidatesTokenCount":3}})",
        R"({"candidates":[{"finishReason":"MAX_TOKENS"}],"usageMetadata":{"promptTokenCount":-4}})"},
       {kNoUsage}},
      {"counts keep their low 32 bits, and so does the sum",
       {R"({"candidates":[{"finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":4294967297,"candidatesTokenCount":4294967295}})"},
       {stream::Usage{{1, 4294967295u, 0}}}},
  });
}

// Follows the search state from nothing reported, through started, to used. Two empty objects give
// one start, the first filled one gives the use with its first query, and both the second filled
// one and the empty one after it are dropped. Grounding that shares a chunk with text is lost,
// since it is read only when the parts gave nothing.
TEST(GeminiEventParser, GroundingIsReportedOnceWhenTheChunkHasNoParts) {
  const std::string started = R"({"candidates":[{"groundingMetadata":{}}]})";
  // Takes raw JSON, so a case can also pass a value that is not an object, such as [].
  const auto used = [](std::string_view grounding) {
    return R"({"candidates":[{"groundingMetadata":)" + std::string(grounding) + "}]}";
  };
  const auto search = [](std::optional<std::string> query) {
    return LlmStreamEvent(stream::ServerToolUse{{.name = "google_search", .query = std::move(query)}});
  };
  const LlmStreamEvent started_item = stream::ServerToolStarted{"google_search"};
  expect_cases({
      {"started once, used once, later reports ignored",
       {started, started, used(R"({"webSearchQueries":["zarn cli","other"]})"), used(R"({"webSearchQueries":["x"]})"),
        started, kStop},
       {started_item, search("zarn cli"), kNoUsage}},
      {"retrieval queries when there are no web search queries",
       {used(R"({"retrievalQueries":["docs"]})"), kStop},
       {search("docs"), kNoUsage}},
      {"an empty web search list hides the retrieval queries",
       {used(R"({"webSearchQueries":[],"retrievalQueries":["docs"]})"), kStop},
       {search(std::nullopt), kNoUsage}},
      {"a value that is not an object counts as a use",
       {used("[]"), kStop},
       {search(std::nullopt), kNoUsage}},
      {"grounding beside text is not reported",
       {parts_chunk(R"([{"text":"found"}])", R"(,"groundingMetadata":{"webSearchQueries":["q"]})"), kStop},
       {text("found"), kNoUsage}},
      {"grounding in the finishing chunk comes before the usage",
       {R"({"candidates":[{"groundingMetadata":{"webSearchQueries":["q"]},"finishReason":"STOP"}]})"},
       {search("q"), kNoUsage}},
  });
}

// A refusal needs both a blocking reason and no answer so far. Thought text does not count as an
// answer, while plain text or a call does, and then only the usage follows. In the case of two
// finishing chunks, MAX_TOKENS has already ended the stream, so the SAFETY after it is not read.
TEST(GeminiEventParser, AWithheldAnswerIsARefusalBeforeTheUsage) {
  // The extra members follow the reason inside the candidate and need a leading comma. The usage
  // names only a prompt count, hence the 8 and 0 expected throughout.
  const auto blocked = [](std::string_view reason, std::string_view extra = "") {
    return R"({"candidates":[{"finishReason":")" + std::string(reason) + R"(")" + std::string(extra) +
           R"(}],"usageMetadata":{"promptTokenCount":8}})";
  };
  const auto refusal = [](std::string reason, std::optional<std::string> explanation = {}) {
    return LlmStreamEvent(stream::Refusal{.category = std::move(reason), .explanation = std::move(explanation)});
  };
  expect_cases({
      {"SAFETY", {blocked("SAFETY")}, {refusal("SAFETY"), usage(8, 0)}},
      {"RECITATION", {blocked("RECITATION")}, {refusal("RECITATION"), usage(8, 0)}},
      {"BLOCKLIST", {blocked("BLOCKLIST")}, {refusal("BLOCKLIST"), usage(8, 0)}},
      {"PROHIBITED_CONTENT", {blocked("PROHIBITED_CONTENT")}, {refusal("PROHIBITED_CONTENT"), usage(8, 0)}},
      {"SPII", {blocked("SPII")}, {refusal("SPII"), usage(8, 0)}},
      {"the service's message explains it",
       {blocked("SAFETY", R"(,"finishMessage":"unsafe")")},
       {refusal("SAFETY", "unsafe"), usage(8, 0)}},
      {"thinking alone is no answer",
       {parts_chunk(R"([{"text":"considering","thought":true}])"), blocked("SAFETY")},
       {stream::ThinkingDelta{"considering"}, refusal("SAFETY"), usage(8, 0)}},
      {"text already given: a plain end", {parts_chunk(R"([{"text":"Part"}])"), blocked("SAFETY")}, {text("Part"), usage(8, 0)}},
      {"a call already made: a plain end",
       {parts_chunk(R"([{"functionCall":{"name":"a"}}])"), blocked("RECITATION")},
       {call(0, "a", "{}"), usage(8, 0)}},
      {"other reasons end without a refusal", {blocked("MAX_TOKENS"), blocked("SAFETY")}, {usage(8, 0)}},
      {"reasons are compared exactly", {blocked("safety")}, {usage(8, 0)}},
  });
}

// An error takes the place of the usage: the blocked prompt reports 3 tokens, yet its only item is
// the interruption. A valid finishing chunk after bad data or an error chunk adds nothing. The
// expected JSON message is taken from parse_json itself, so the test does not fix the library's
// wording. An error object without a message is given as its own JSON text.
TEST(GeminiEventParser, FailuresEndTheAnswerWithOneError) {
  expect_cases({
      {"the body ends before a finish reason", {parts_chunk(R"([{"text":"Hal"}])")}, {text("Hal"), kInterrupted}},
      {"a blocked prompt has no candidates, so the body just ends",
       {R"({"promptFeedback":{"blockReason":"SAFETY"},"usageMetadata":{"promptTokenCount":3}})"},
       {kInterrupted}},
      {"data that is not JSON",
       {parts_chunk(R"([{"text":"a"}])"), "[DONE]", kStop},
       {text("a"), stream::Error{"invalid JSON: " + platform::json::parse_json("[DONE]").error().message()}}},
      {"an error chunk without a message", {R"({"error":{"code":500}})", kStop}, {stream::Error{R"({"code":500})"}}},
      {"empty data and JSON that is not an object are skipped",
       {"", "  \n ", "[1,2]", "\"text\"", R"({"candidates":[]})", R"({"candidates":{}})", kStop},
       {kNoUsage}},
      {"nothing is read after the finishing chunk", {kStop, parts_chunk(R"([{"text":"late"}])"), "junk"}, {kNoUsage}},
  });
}

TEST(GeminiEventParser, ADecoderFailureIsLoggedAndReported) {
  test::LogCapture log(/*verbose=*/true);
  GeminiEventParser parser;
  Items items;
  parser.on_event({.event = "message", .data = parts_chunk(R"([{"text":"a"}])"), .id = {}, .retry = {}}, items);
  parser.on_error(platform::http::SseError(platform::http::SseError::Kind::Transport, "reset"), items);
  // The body's end after a failure must add no second error and no second log line.
  parser.on_end(items);
  EXPECT_EQ(items, (Items{text("a"), stream::Error{"SSE stream error: Transport error: reset"}}));
  const auto lines = test::lines_containing(log.lines(), "zarn_llm::google");
  // An assertion rather than an expectation, because the next line indexes the list and has to be
  // skipped when it is empty.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Gemini SSE stream error"), std::string::npos) << lines[0];
}

// The chunk has no candidates, yet its traffic type is logged, because usage is read before
// candidates are looked for. The missing finish is logged second, when the body ends.
TEST(GeminiEventParser, LogsTheTrafficTypeAndAMissingFinish) {
  test::LogCapture log(/*verbose=*/true);
  EXPECT_EQ(parse({R"({"usageMetadata":{"trafficType":"ON_DEMAND"}})"}), Items{kInterrupted});
  const auto lines = test::lines_containing(log.lines(), "zarn_llm::google");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("Vertex AI traffic type"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("ON_DEMAND"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("Gemini SSE stream ended without finishReason"), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace zarn::llm::google
