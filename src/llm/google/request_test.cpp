/*
 * Checks written Gemini bodies in two ways: parsed, against expected JSON written by hand, and
 * byte for byte, against what dump_json gives for the same body. cases() builds the table from
 * small message helpers and shared fixtures, and GoldenBodies makes both comparisons for each row.
 * The second test repeats the byte comparison on long texts full of escapes. gemini_body reads
 * back the output of write_gemini_body itself, so the byte comparison covers form, such as key
 * order and escaping, while the expected texts are what pins the content.
 */
#include "llm/google/request.hpp"
#include "llm/google/request_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/json/json.hpp"

namespace zarn::llm::google {
namespace {

using nlohmann::json;
using config::OtherAgentRole;
using config::ThinkingEffort;

ChatMessage user(std::string text) { return {.role = MessageRole::User, .content = std::move(text)}; }
ChatMessage system(std::string text) { return {.role = MessageRole::System, .content = std::move(text)}; }
// `tool` goes into agent_name, where the writer looks for the tool's name. Passing nullopt makes
// the response come out under the name `unknown`.
ChatMessage tool_result(std::string content, std::optional<std::string> id, std::optional<std::string> tool = "read_file",
                        std::vector<tools::ToolImage> images = {}) {
  return {.role = MessageRole::Tool,
          .content = std::move(content),
          .agent_name = std::move(tool),
          .tool_call_id = std::move(id),
          .images = std::move(images)};
}
// The caller is alice, the same agent as in alice(), though call turns go to the model role
// without a look at the name.
ChatMessage calls(std::string text, std::vector<ToolCall> list) {
  auto message = assistant_message(std::move(text), "alice");
  // Sets the list even when it is empty, which the writer treats differently from a message with
  // no list at all.
  message.tool_calls = std::move(list);
  return message;
}

const std::vector<ChatMessage> kGreeting = {user("hi")};
// A member without the outer braces, so that rows can append further members to it. `role` stands
// before `parts` here, unlike in the written body; that does no harm, as expected texts are
// compared after parsing.
const std::string kGreetingContents = R"("contents":[{"role":"user","parts":[{"text":"[user] hi"}]}])";

// Bob's turn stands between the user's and alice's, so it can merge in either direction, and the
// role given to other agents decides which.
const std::vector<ChatMessage> kMeeting = {
    user("hi"), assistant_message("yo", "bob"), assistant_message("ok", "alice"), user("next")};

// Both data strings are three bytes long, so their Base64 is four characters with no padding:
// `UE5H` and `YWJj`. The second image has no file name and brings out the fallback display name
// `image`.
const std::vector<tools::ToolImage> kImages = {
    {.data = "PNG", .media_type = "image/png", .file_name = "shot.png"},
    {.data = "abc", .media_type = "image/jpeg", .file_name = std::nullopt},
};

// Rows fill these fields by position, so changing their order means changing every row. Tools come
// before sampling, and a row with neither writes `{}, {}`.
struct Case {
  // Printed when a comparison fails, to tell which row it was.
  std::string name;
  GeminiRequestOptions options;
  std::vector<ChatMessage> messages;
  std::vector<tools::ToolDefinition> tools{};
  config::SamplingConfig sampling{};
  std::string expected;  // the body as JSON text
};

// Leaves the other options at their defaults: a v1beta root, no thinking, no search, and other
// agents under the user role.
GeminiRequestOptions alice(std::string model = "gemini-2.5-flash") {
  return {.model = std::move(model), .agent_name = "alice"};
}
// Nullopt means thinking is on with no effort chosen, which is not the same as thinking being off.
GeminiRequestOptions thinking(std::string model, std::optional<ThinkingEffort> effort) {
  auto options = alice(std::move(model));
  options.enable_thinking = true;
  options.thinking_effort = effort;
  return options;
}

std::vector<Case> cases() {
  // This variant and the two after it each change one option of alice(), so a difference in the
  // output can be traced to that option.
  auto assistant_role = alice();
  assistant_role.other_agent_role = OtherAgentRole::Assistant;
  auto old_root = alice();
  old_root.base_has_v1beta = false;
  auto search = alice();
  search.enable_web_search = true;
  // Used for top_p, next to an infinite presence penalty in the same row, so both kinds of
  // non-finite value are seen to become null.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  return {
      {"gemini-2.5 without effort lets the service pick the budget", thinking("gemini-2.5-flash", std::nullopt),
       kGreeting, {}, {},
       "{" + kGreetingContents + R"(,"generationConfig":{"thinkingConfig":{"includeThoughts":true,"thinkingBudget":-1}}})"},
      {"gemini-2.5 low", thinking("models/gemini-2.5-pro", ThinkingEffort::Low), kGreeting, {}, {},
       "{" + kGreetingContents + R"(,"generationConfig":{"thinkingConfig":{"includeThoughts":true,"thinkingBudget":1024}}})"},
      {"newer models at max think at the highest level", thinking("gemini-3.1-pro-preview", ThinkingEffort::Max),
       kGreeting, {}, {},
       "{" + kGreetingContents + R"(,"generationConfig":{"thinkingConfig":{"includeThoughts":true,"thinkingLevel":"high"}}})"},
      {"newer models at medium", thinking("gemini-3.1-flash-lite-preview", ThinkingEffort::Medium), kGreeting, {}, {},
       "{" + kGreetingContents + R"(,"generationConfig":{"thinkingConfig":{"includeThoughts":true,"thinkingLevel":"medium"}}})"},
      {"thinking off sends no config whatever the effort",
       [] {
         // The effort stays at High while thinking is switched off, which shows that the switch
         // alone decides whether thinkingConfig is sent.
         auto options = thinking("gemini-2.5-flash", ThinkingEffort::High);
         options.enable_thinking = false;
         return options;
       }(),
       kGreeting, {}, {}, "{" + kGreetingContents + "}"},
      {"sampling values unchanged, non-finite ones as null, empty stop list kept", alice(), kGreeting, {},
       {.temperature = 1.7, .top_p = nan, .top_k = 40, .max_tokens = 8192, .frequency_penalty = -0.5,
        .presence_penalty = std::numeric_limits<double>::infinity(), .stop_sequences = std::vector<std::string>{}},
       "{" + kGreetingContents +
           R"(,"generationConfig":{"frequencyPenalty":-0.5,"maxOutputTokens":8192,"presencePenalty":null,)"
           R"("stopSequences":[],"temperature":1.7,"topK":40,"topP":null}})"},
      {"user turns merge and system texts gather wherever they stand", alice(),
       {system("Be brief."), user("one"), user("two"), system("Use tools.")}, {}, {},
       R"({"contents":[{"role":"user","parts":[{"text":"[user] one\n\n[user] two"}]}],)"
       R"("systemInstruction":{"parts":[{"text":"Be brief.\n\nUse tools."}]}})"},
      {"other agents under the user role join the user's turn", alice(), kMeeting, {}, {},
       R"({"contents":[{"role":"user","parts":[{"text":"[user] hi\n\n[bob] yo"}]},)"
       R"({"role":"model","parts":[{"text":"ok"}]},{"role":"user","parts":[{"text":"[user] next"}]}]})"},
      {"other agents under the assistant role join the own model turn", assistant_role, kMeeting, {}, {},
       R"({"contents":[{"role":"user","parts":[{"text":"[user] hi"}]},)"
       R"({"role":"model","parts":[{"text":"[bob] yo\n\nok"}]},{"role":"user","parts":[{"text":"[user] next"}]}]})"},
      {"three tool results travel in one user content", alice(),
       {user("look"),
        calls("", {{.id = "c1", .name = "read_file", .arguments = R"({"path":"a"})"},
                   {.id = "c2", .name = "count", .arguments = "", .thought_signature = "sig"},
                   {.id = "c3", .name = "shell", .arguments = "{broken"}}),
        tool_result(R"({"lines":3})", "c1"), tool_result("42", "c2", "count"), tool_result("plain words", "c3", "shell"),
        assistant_message("done", "alice")},
       {}, {},
       R"({"contents":[{"role":"user","parts":[{"text":"[user] look"}]},)"
       R"({"role":"model","parts":[{"functionCall":{"args":{"path":"a"},"name":"read_file"}},)"
       R"({"functionCall":{"args":null,"name":"count"},"thoughtSignature":"sig"},)"
       R"({"functionCall":{"args":null,"name":"shell"}}]},)"
       R"({"role":"user","parts":[{"functionResponse":{"id":"c1","name":"read_file","response":{"lines":3}}},)"
       R"({"functionResponse":{"id":"c2","name":"count","response":42}},)"
       R"({"functionResponse":{"id":"c3","name":"shell","response":{"result":"plain words"}}}]},)"
       R"({"role":"model","parts":[{"text":"done"}]}]})"},
      {"a call turn keeps its text and an empty call list stays a model content", alice(),
       {calls("Reading.", {{.id = "c1", .name = "glob", .arguments = "{}"}}), calls("", {})}, {}, {},
       R"({"contents":[{"role":"model","parts":[{"text":"Reading."},{"functionCall":{"args":{},"name":"glob"}}]},)"
       R"({"role":"model","parts":[]}]})"},
      {"images inside the response under a v1beta root", alice(),
       {tool_result("ignored", "c1", "read_file", kImages), tool_result("", std::nullopt, "read_file", {kImages[1]})},
       {}, {},
       R"({"contents":[{"role":"user","parts":[)"
       R"({"functionResponse":{"id":"c1","name":"read_file","parts":[)"
       R"({"inlineData":{"data":"UE5H","displayName":"shot.png","mimeType":"image/png"}},)"
       R"({"inlineData":{"data":"YWJj","displayName":"image","mimeType":"image/jpeg"}}],)"
       R"("response":{"image_ref":{"$ref":"shot.png"}}}},)"
       R"({"functionResponse":{"name":"read_file","parts":[)"
       R"({"inlineData":{"data":"YWJj","displayName":"image","mimeType":"image/jpeg"}}],)"
       R"("response":{"image_ref":{"$ref":"image"}}}}]}]})"},
      {"images after the response under an older root, no ids", old_root,
       {tool_result("[1]", "c1", std::nullopt, kImages), tool_result("ok", "c2")}, {}, {},
       R"({"contents":[{"role":"user","parts":[)"
       R"({"functionResponse":{"name":"unknown","response":[1]}},)"
       R"({"inlineData":{"data":"UE5H","mimeType":"image/png"}},{"inlineData":{"data":"YWJj","mimeType":"image/jpeg"}},)"
       R"({"functionResponse":{"name":"read_file","response":{"result":"ok"}}}]}]})"},
      {"function declarations, then google search", search, kGreeting,
       {{.name = "read_file", .description = "Reads a file.", .parameters = {{"type", "object"}}}}, {},
       "{" + kGreetingContents +
           R"(,"tools":[{"functionDeclarations":[{"description":"Reads a file.","name":"read_file",)"
           R"("parametersJsonSchema":{"type":"object"}}]},{"google_search":{}}]})"},
      {"google search alone", search, {}, {}, {}, R"({"contents":[],"tools":[{"google_search":{}}]})"},
  };
}

TEST(GeminiRequestBody, GoldenBodies) {
  // EXPECT_EQ records a failure and goes on, so one bad row does not hide the results of those
  // after it.
  for (const auto& c : cases()) {
    const auto written = write_gemini_body(c.options, c.messages, c.tools, c.sampling);
    // Comparing trees ignores key order and spacing, which leaves the expected texts free to be
    // laid out for reading. The exact bytes are left to the next check.
    EXPECT_EQ(json::parse(written), json::parse(c.expected)) << c.name;
    // The writer that encodes images in place gives what dump_json gives for the same tree.
    EXPECT_EQ(written, platform::json::dump_json(gemini_body(c.options, c.messages, c.tools, c.sampling))) << c.name;
  }
}

// The rows above hold short texts only. Here messages run from 300 to 9000 bytes, so that a writer
// handling long strings in stretches would show any difference from a plain dump.
TEST(GeminiRequestBody, LongTextsAreWrittenAsTheTreeDumps) {
  // Appends whole rounds until the size is reached, so the result is at least `size` bytes and may
  // run over by part of a round. Each round holds quotes, a backslash, a newline, characters of
  // three and four UTF-8 bytes, the byte 0xff, which is never valid in UTF-8, and a control
  // character. The length of the seed shifts where these fall.
  const auto text = [](std::string_view seed, std::size_t size) {
    std::string out;
    while (out.size() < size) out.append(seed).append(" \"q\" \\ \n日本 😀 \xff ").append(1, '\x01');
    return out;
  };
  // Takes the writer through several paths in one history: two user turns that merge, an own turn
  // that must be flushed before the calls, a call turn with text, a tool result that is not JSON
  // and so gets wrapped, and a labelled turn from bob that closes the open responses.
  const std::vector<ChatMessage> history = {
      user(text("first", 300)), user(text("second", 5000)), assistant_message(text("own", 600), "alice"),
      calls(text("calls", 400), {{.id = "c1", .name = "read_file", .arguments = "{}"}}),
      tool_result(text("file", 9000), "c1"), assistant_message(text("bob", 700), "bob")};
  // With default options, no tools and no sampling values, the body holds nothing but `contents`,
  // so a mismatch points to the streamed part.
  const auto options = alice();
  EXPECT_EQ(write_gemini_body(options, history, {}, {}), platform::json::dump_json(gemini_body(options, history, {}, {})));
}

}  // namespace
}  // namespace zarn::llm::google
