/*
 * Checks the request body as exact text, so key order, absent keys and escaping count as much as
 * the values. Some tests compare the written body itself; others take one member out of the tree
 * that openai_responses_body returns, where only that part matters. One test holds the two forms
 * against each other. Together they cover reasoning effort, turn labels and merging, tool calls
 * and results, images, sampling and tool definitions.
 */
#include "llm/openai_responses/request.hpp"
#include "llm/openai_responses/request_test_support.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "platform/json/json.hpp"

namespace zarn::llm::openai_responses {
namespace {

using config::OtherAgentRole;
using config::ThinkingEffort;

// The shortest useful history, for tests that look at the rest of the body.
const std::vector<ChatMessage> kHi = {ChatMessage{.role = MessageRole::User, .content = "hi"}};

// The ids the Chat Completions rules treat specially get no family rules here, and "xhigh"
// needs the exact id.
TEST(OpenAiResponsesRequestTest, ReasoningByTheExactModelId) {
  struct Case {
    std::string_view model;
    bool thinking;
    std::optional<ThinkingEffort> effort;
    std::string_view reasoning;  // empty: no reasoning key
  };
  // The dated id is a listed one and gets "xhigh" for Max. A different suffix or a vendor prefix
  // makes it another id, so "gpt-5.4-mini" and "vendor/gpt-5.4" stop at "high". The last row shows
  // that an effort has no effect while thinking is off.
  const Case cases[] = {
      {"deepseek-v4-x", true, ThinkingEffort::Low, R"({"effort":"low","summary":"auto"})"},
      {"vendor/KIMI-K2.6", true, std::nullopt, R"({"effort":"medium","summary":"auto"})"},
      {"gpt-5.4-2026-01-01", true, ThinkingEffort::Max, R"({"effort":"xhigh","summary":"auto"})"},
      {"gpt-5.4-mini", true, ThinkingEffort::Max, R"({"effort":"high","summary":"auto"})"},
      {"vendor/gpt-5.4", true, ThinkingEffort::Xhigh, R"({"effort":"high","summary":"auto"})"},
      {"gpt-5.4", false, ThinkingEffort::Max, ""},
  };
  for (const auto& c : cases) {
    const ResponsesRequestOptions options{.model = std::string(c.model),
                                          .agent_name = "alice",
                                          .enable_thinking = c.thinking,
                                          .thinking_effort = c.effort};
    // The fragment carries its own trailing comma, because "reasoning" sorts between "model" and
    // "stream". When it is empty the expected body has no such key at all.
    const std::string reasoning = c.reasoning.empty() ? "" : R"("reasoning":)" + std::string(c.reasoning) + ",";
    EXPECT_EQ(write_openai_responses_body(options, kHi, {}, {}),
              R"({"input":[{"content":"[user] hi","role":"user","type":"message"}],"model":")" + std::string(c.model) +
                  R"(",)" + reasoning + R"("stream":true})")
        << c.model;
  }
}

TEST(OpenAiResponsesRequestTest, ConversationConversion) {
  // Bob's turn stands between the user's turns and our own, so the role chosen for other agents
  // decides which side it merges with. The turn without an agent name checks that it counts as
  // ours and joins "ok" without a label.
  const std::vector<ChatMessage> labels = {
      ChatMessage{.role = MessageRole::System, .content = "sys"},
      ChatMessage{.role = MessageRole::User, .content = "hi"},
      ChatMessage{.role = MessageRole::User, .content = "all"},
      assistant_message("yo", "bob"),
      assistant_message("ok", "alice"),
      ChatMessage{.role = MessageRole::Assistant, .content = "mine"},
      ChatMessage{.role = MessageRole::User, .content = "next"},
  };
  // Another agent's turn with calls: its text is expected under the assistant role without "[bob]
  // ". The thought signature must not show up in the output, and the second call's arguments are
  // deliberately not valid JSON.
  ChatMessage calls = assistant_message("Reading.", "bob");
  calls.tool_calls = std::vector<ToolCall>{{.id = "c1", .name = "read_file", .arguments = R"({"path":"a"})",
                                            .thought_signature = "sig"},
                                           {.id = "c2", .name = "glob", .arguments = "{"}};
  // With empty text, only the function call is expected and no message item before it.
  ChatMessage silent = assistant_message("", "alice");
  silent.tool_calls = std::vector<ToolCall>{{.id = "c3", .name = "shell", .arguments = "{}"}};
  // Two results follow each other, so the second flush has nothing to write. The image result has
  // no call id, and its "call_id" key is expected to be missing rather than null or empty.
  const std::vector<ChatMessage> tools_history = {
      ChatMessage{.role = MessageRole::User, .content = "go"},
      calls,
      ChatMessage{.role = MessageRole::Tool, .content = "A", .agent_name = "read_file", .tool_call_id = "c1"},
      ChatMessage{.role = MessageRole::Tool,
                  .content = "",
                  .agent_name = "glob",
                  .images = {{.data = "PNG", .media_type = "image/png", .file_name = "a.png"},
                             {.data = "GIF8", .media_type = "image/gif", .file_name = std::nullopt}}},
      ChatMessage{.role = MessageRole::User, .content = "more"},
      silent,
  };
  // The history is held by reference, so the vectors above must outlive the cases.
  struct Case {
    std::string_view name;
    const std::vector<ChatMessage>& history;
    OtherAgentRole role;
    std::string_view input;
  };
  // Merged turns are joined by a blank line, and each piece keeps its own label: "[user] hi",
  // "[user] all" and "[bob] yo" become one user message. With the assistant role, "[bob] yo" moves
  // to the front of our own "ok" and "mine" instead. The system text stays a separate developer
  // item in both.
  const Case cases[] = {
      {"other agents as user", labels, OtherAgentRole::User,
       R"([{"content":"sys","role":"developer","type":"message"},)"
       R"({"content":"[user] hi\n\n[user] all\n\n[bob] yo","role":"user","type":"message"},)"
       R"({"content":[{"text":"ok\n\nmine","type":"output_text"}],"role":"assistant","status":"completed","type":"message"},)"
       R"({"content":"[user] next","role":"user","type":"message"}])"},
      {"other agents as assistant", labels, OtherAgentRole::Assistant,
       R"([{"content":"sys","role":"developer","type":"message"},)"
       R"({"content":"[user] hi\n\n[user] all","role":"user","type":"message"},)"
       R"({"content":[{"text":"[bob] yo\n\nok\n\nmine","type":"output_text"}],"role":"assistant","status":"completed","type":"message"},)"
       R"({"content":"[user] next","role":"user","type":"message"}])"},
      {"calls, several results and images", tools_history, OtherAgentRole::User,
       R"([{"content":"[user] go","role":"user","type":"message"},)"
       R"({"content":[{"text":"Reading.","type":"output_text"}],"role":"assistant","status":"completed","type":"message"},)"
       R"({"arguments":"{\"path\":\"a\"}","call_id":"c1","name":"read_file","status":"completed","type":"function_call"},)"
       R"({"arguments":"{","call_id":"c2","name":"glob","status":"completed","type":"function_call"},)"
       R"({"call_id":"c1","output":"A","type":"function_call_output"},)"
       R"({"output":[{"detail":"auto","image_url":"data:image/png;base64,UE5H","type":"input_image"},)"
       R"({"detail":"auto","image_url":"data:image/gif;base64,R0lGOA==","type":"input_image"},)"
       R"({"text":"","type":"input_text"}],"type":"function_call_output"},)"
       R"({"content":"[user] more","role":"user","type":"message"},)"
       R"({"arguments":"{}","call_id":"c3","name":"shell","status":"completed","type":"function_call"}])"},
  };
  for (const auto& c : cases) {
    const ResponsesRequestOptions options{.model = "m", .agent_name = "alice", .other_agent_role = c.role};
    // Only the `input` member is compared, so the expected strings need not repeat the model and
    // stream keys.
    EXPECT_EQ(openai_responses_body(options, c.history, {}, {})["input"].dump(), c.input) << c.name;
  }
}

// Long texts are written straight into the body from the messages; the result is the tree's.
TEST(OpenAiResponsesRequestTest, LongTextsWrittenFromTheMessagesAsTheTreeHasThem) {
  // 514 bytes, with characters that JSON must escape (quotes, tab, backslash, newline) and a
  // two-byte UTF-8 letter between the long runs. A mistake in escaping or in copying the runs
  // around them would change the output.
  const std::string long_text = std::string(300, 'x') + "\"quoted\"\t\\ \xc3\xbc\n" + std::string(200, 'y');
  ChatMessage calls = assistant_message(long_text, "alice");
  calls.tool_calls = std::vector<ToolCall>{{.id = "c1", .name = "read_file", .arguments = "{}"}};
  // Puts the long text in each place where the writer handles message text: developer, user and
  // assistant turns, text before a call, a plain tool result, and the text part that follows an
  // image.
  const std::vector<ChatMessage> history = {
      ChatMessage{.role = MessageRole::System, .content = long_text},
      ChatMessage{.role = MessageRole::User, .content = long_text},
      assistant_message(long_text, "bob"),
      calls,
      ChatMessage{.role = MessageRole::Tool, .content = long_text, .agent_name = "read_file", .tool_call_id = "c1"},
      ChatMessage{.role = MessageRole::Tool,
                  .content = long_text,
                  .agent_name = "read_file",
                  .images = {{.data = "PNG", .media_type = "image/png", .file_name = "a.png"}}},
      assistant_message(long_text, "alice"),
  };
  // The role changes how bob's text is written: merged into the user's message, or as an assistant
  // item of its own because the next turn has calls and flushes it.
  for (const auto role : {OtherAgentRole::User, OtherAgentRole::Assistant}) {
    const ResponsesRequestOptions options{.model = "m", .agent_name = "alice", .other_agent_role = role};
    // Both sides are compared as complete text, so the direct writer has to match the tree in key
    // order and escaping as well as content.
    EXPECT_EQ(write_openai_responses_body(options, history, {}, {}),
              platform::json::dump_json(openai_responses_body(options, history, {}, {})));
  }
}

TEST(OpenAiResponsesRequestTest, SamplingAndTools) {
  // Fills in more settings than the body carries: top_k, the two penalties and the stop sequences
  // must be absent from the expected text. NaN is there to check that it turns into null.
  const config::SamplingConfig sampling{.temperature = std::numeric_limits<double>::quiet_NaN(),
                                        .top_p = 0.5,
                                        .top_k = 40,
                                        .max_tokens = 1000,
                                        .frequency_penalty = 0.25,
                                        .presence_penalty = 0.5,
                                        .stop_sequences = std::vector<std::string>{"END"}};
  const std::vector<tools::ToolDefinition> tools = {
      {.name = "read_file", .description = "Reads.", .parameters = {{"type", "object"}}}};
  const ResponsesRequestOptions searching{.model = "m", .agent_name = "alice", .enable_web_search = true};
  // The function comes before web search in the array. The parameters schema is passed on as
  // given, and "strict" is sent as false.
  EXPECT_EQ(write_openai_responses_body(searching, kHi, tools, sampling),
            R"({"input":[{"content":"[user] hi","role":"user","type":"message"}],"max_output_tokens":1000,)"
            R"("model":"m","stream":true,"temperature":null,"tools":[{"description":"Reads.","name":"read_file",)"
            R"("parameters":{"type":"object"},"strict":false,"type":"function"},{"type":"web_search"}],"top_p":0.5})");
  // Web search without functions still yields a tools array; with neither, the key must be
  // missing, not an empty array.
  EXPECT_EQ(openai_responses_body(searching, kHi, {}, {})["tools"].dump(), R"([{"type":"web_search"}])");
  EXPECT_FALSE(openai_responses_body({.model = "m"}, kHi, {}, {}).contains("tools"));
}

}  // namespace
}  // namespace zarn::llm::openai_responses
