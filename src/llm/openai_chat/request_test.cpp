/*
 * Pins the exact wire text of chat request bodies. Most expectations are literal JSON, which works
 * because the output is compact and its keys are sorted; the long-text test instead compares the
 * written body with a dumped tree. Together the tests cover the reasoning keys per model, the
 * joining and labelling of turns, tool traffic and the optional settings. A change in key order or
 * in a default shows up here as a string mismatch.
 */
#include "llm/openai_chat/request.hpp"
#include "llm/openai_chat/request_test_support.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "platform/json/json.hpp"

namespace zarn::llm::openai_chat {
namespace {

using config::OtherAgentRole;
using config::ThinkingEffort;

// Ends in a comma and opens the object, so a test whose first keys sort before "messages" has to
// drop the leading brace.
constexpr std::string_view kHead = R"({"messages":[{"content":"[user] hi","role":"user"}],)";
// Has no trailing comma; the fragment that follows must bring its own.
constexpr std::string_view kStream = R"("stream":true,"stream_options":{"include_usage":true})";

// The agent name is unset and the role is User, so this turn appears on the wire as "[user] hi".
const std::vector<ChatMessage> kHi = {ChatMessage{.role = MessageRole::User, .content = "hi"}};

// Checks how model, thinking switch and effort together decide `reasoning_effort`, `thinking` and
// `enable_thinking`.
TEST(OpenAiChatRequestTest, ModelRulesForReasoning) {
  struct Case {
    std::string_view model;
    bool thinking;
    std::optional<ThinkingEffort> effort;
  };
  // The rows sit on the edges of the rules: Low on deepseek-v4-x rises to "high", the Kimi model
  // gets no effort word, and "gpt-5.4-mini" falls back to "high" because a letter, not a digit,
  // follows the hyphen. An unset effort gives "medium", and thinking turned off drops the word
  // whatever the effort is.
  const Case cases[] = {
      {"deepseek-v4-x", true, ThinkingEffort::Low},
      {"deepseek-v4-x", true, ThinkingEffort::Max},
      {"deepseek-v4", false, ThinkingEffort::Max},
      {"vendor/KIMI-K2.6", true, ThinkingEffort::High},
      {"gpt-5.4-2026-01-01", true, ThinkingEffort::Max},
      {"gpt-5.4-mini", true, ThinkingEffort::Max},
      {"vendor/GPT-5.4", true, ThinkingEffort::Xhigh},
      {"gpt-5.4", true, std::nullopt},
      {"gpt-5.4", false, ThinkingEffort::High},
  };
  // In the same order as the cases. `enable_thinking` sorts ahead of `messages` and `thinking`
  // comes last, so the two switches stand at opposite ends of the body.
  const std::string_view goldens[] = {
      R"({"enable_thinking":true,"messages":[{"content":"[user] hi","role":"user"}],"model":"deepseek-v4-x","reasoning_effort":"high",)"
      R"("stream":true,"stream_options":{"include_usage":true},"thinking":{"type":"enabled"}})",
      R"({"enable_thinking":true,"messages":[{"content":"[user] hi","role":"user"}],"model":"deepseek-v4-x","reasoning_effort":"max",)"
      R"("stream":true,"stream_options":{"include_usage":true},"thinking":{"type":"enabled"}})",
      R"({"enable_thinking":false,"messages":[{"content":"[user] hi","role":"user"}],"model":"deepseek-v4",)"
      R"("stream":true,"stream_options":{"include_usage":true},"thinking":{"type":"disabled"}})",
      R"({"enable_thinking":true,"messages":[{"content":"[user] hi","role":"user"}],"model":"vendor/KIMI-K2.6",)"
      R"("stream":true,"stream_options":{"include_usage":true},"thinking":{"type":"enabled"}})",
      R"({"messages":[{"content":"[user] hi","role":"user"}],"model":"gpt-5.4-2026-01-01","reasoning_effort":"xhigh",)"
      R"("stream":true,"stream_options":{"include_usage":true}})",
      R"({"messages":[{"content":"[user] hi","role":"user"}],"model":"gpt-5.4-mini","reasoning_effort":"high",)"
      R"("stream":true,"stream_options":{"include_usage":true}})",
      R"({"messages":[{"content":"[user] hi","role":"user"}],"model":"vendor/GPT-5.4","reasoning_effort":"xhigh",)"
      R"("stream":true,"stream_options":{"include_usage":true}})",
      R"({"messages":[{"content":"[user] hi","role":"user"}],"model":"gpt-5.4","reasoning_effort":"medium",)"
      R"("stream":true,"stream_options":{"include_usage":true}})",
      R"({"messages":[{"content":"[user] hi","role":"user"}],"model":"gpt-5.4",)"
      R"("stream":true,"stream_options":{"include_usage":true}})",
  };
  // The loop indexes both arrays with one counter; a row added to just one of them fails to
  // compile instead of being skipped or read out of bounds.
  static_assert(std::size(cases) == std::size(goldens));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const ChatRequestOptions options{.model = std::string(c.model),
                                     .agent_name = "alice",
                                     .enable_thinking = c.thinking,
                                     .thinking_effort = c.effort};
    // Two models occur twice, so the model printed on failure may not identify the row; the golden
    // text does.
    EXPECT_EQ(write_openai_chat_body(options, kHi, {}, {}), goldens[i]) << c.model;
  }
}

// Checks which turns are joined, which are labelled and which stand alone, seen from the agent
// "alice".
TEST(OpenAiChatRequestTest, ConversationConversion) {
  // Seven turns become four messages under either role, but the boundary moves. As user, bob's
  // "yo" joins "hi" and "all"; as assistant, it joins "ok" and "mine". The unnamed "mine" counts
  // as alice's own.
  const std::vector<ChatMessage> labels = {
      ChatMessage{.role = MessageRole::System, .content = "sys"},
      ChatMessage{.role = MessageRole::User, .content = "hi"},
      ChatMessage{.role = MessageRole::User, .content = "all"},
      assistant_message("yo", "bob"),
      assistant_message("ok", "alice"),
      ChatMessage{.role = MessageRole::Assistant, .content = "mine"},
      ChatMessage{.role = MessageRole::User, .content = "next"},
  };
  // The empty content must leave no `content` key, and bob's name must leave no label. The
  // signature has no place in this format, and the second call's arguments are deliberately
  // incomplete JSON that has to pass through as text.
  ChatMessage calls = assistant_message("", "bob");
  calls.tool_calls = std::vector<ToolCall>{{.id = "c1", .name = "read_file", .arguments = R"({"path":"a"})",
                                            .thought_signature = "sig"},
                                           {.id = "c2", .name = "glob", .arguments = "{"}};
  // A present but empty call list keeps this turn out of the joining and yields `"tool_calls":[]`.
  ChatMessage none = assistant_message("checking", "alice");
  none.tool_calls = std::vector<ToolCall>{};
  // The second result has no call id, no text and an image. It is expected as
  // `{"content":"","role":"tool"}`: the id key is left out, the empty content is kept and the
  // image is dropped.
  const std::vector<ChatMessage> tools_history = {
      ChatMessage{.role = MessageRole::User, .content = "go"},
      calls,
      ChatMessage{.role = MessageRole::Tool, .content = "A", .agent_name = "read_file", .tool_call_id = "c1"},
      ChatMessage{.role = MessageRole::Tool,
                  .content = "",
                  .agent_name = "glob",
                  .images = {{.data = "PNG", .media_type = "image/png", .file_name = "a.png"}}},
      none,
  };
  struct Case {
    std::string_view name;
    // A reference, so the histories must outlive the cases; both are locals of this test.
    const std::vector<ChatMessage>& history;
    OtherAgentRole role;
    std::string_view messages;
  };
  const Case cases[] = {
      {"other agents as user", labels, OtherAgentRole::User,
       R"([{"content":"sys","role":"system"},{"content":"[user] hi\n\n[user] all\n\n[bob] yo","role":"user"},)"
       R"({"content":"ok\n\nmine","role":"assistant"},{"content":"[user] next","role":"user"}])"},
      {"other agents as assistant", labels, OtherAgentRole::Assistant,
       R"([{"content":"sys","role":"system"},{"content":"[user] hi\n\n[user] all","role":"user"},)"
       R"({"content":"[bob] yo\n\nok\n\nmine","role":"assistant"},{"content":"[user] next","role":"user"}])"},
      {"tool calls and several results, images not sent", tools_history, OtherAgentRole::User,
       R"([{"content":"[user] go","role":"user"},{"role":"assistant","tool_calls":[)"
       R"({"function":{"arguments":"{\"path\":\"a\"}","name":"read_file"},"id":"c1","type":"function"},)"
       R"({"function":{"arguments":"{","name":"glob"},"id":"c2","type":"function"}]},)"
       R"({"content":"A","role":"tool","tool_call_id":"c1"},{"content":"","role":"tool"},)"
       R"({"content":"checking","role":"assistant","tool_calls":[]}])"},
  };
  for (const auto& c : cases) {
    const ChatRequestOptions options{.model = "m", .agent_name = "alice", .other_agent_role = c.role};
    // Only the messages are compared here, so changes to other body keys do not disturb these
    // cases.
    const auto body = openai_chat_body(options, c.history, {}, {});
    EXPECT_EQ(body["messages"].dump(), c.messages) << c.name;
  }
}

// Long texts are written straight into the body from the messages; the result is the tree's.
TEST(OpenAiChatRequestTest, LongTextsWrittenFromTheMessagesAsTheTreeHasThem) {
  // Quotes, a tab, a backslash, a newline and a two-byte UTF-8 character sit between long plain
  // runs, 514 bytes in all, so escaping is exercised in the middle of a long text.
  const std::string long_text = std::string(300, 'x') + "\"quoted\"\t\\ \xc3\xbc\n" + std::string(200, 'y');
  ChatMessage calls = assistant_message(long_text, "alice");
  calls.tool_calls = std::vector<ToolCall>{{.id = "c1", .name = "read_file", .arguments = "{}"}};
  // Every role appears, with both an own and a foreign assistant turn. The user turn and bob's
  // turn are joined only when other agents speak as user; otherwise each is a message of its own.
  const std::vector<ChatMessage> history = {
      ChatMessage{.role = MessageRole::System, .content = long_text},
      ChatMessage{.role = MessageRole::User, .content = long_text},
      assistant_message(long_text, "bob"),
      calls,
      ChatMessage{.role = MessageRole::Tool, .content = long_text, .agent_name = "read_file", .tool_call_id = "c1"},
      assistant_message(long_text, "alice"),
  };
  // Both sides come from the same inputs, so this finds differences between the direct writing and
  // the tree, not a mistake the two share.
  for (const auto role : {OtherAgentRole::User, OtherAgentRole::Assistant}) {
    const ChatRequestOptions options{.model = "m", .agent_name = "alice", .other_agent_role = role};
    EXPECT_EQ(write_openai_chat_body(options, history, {}, {}),
              platform::json::dump_json(openai_chat_body(options, history, {}, {})));
  }
}

// Checks the optional keys: sampling values, tools and web search.
TEST(OpenAiChatRequestTest, SamplingToolsAndSearch) {
  // Infinity must turn into null and the empty stop list must survive as `[]`. The value for
  // `top_k` is set to show that it leaves no trace in the body.
  const config::SamplingConfig sampling{.temperature = std::numeric_limits<double>::infinity(),
                                        .top_p = 0.5,
                                        .top_k = 40,
                                        .max_tokens = 1000,
                                        .frequency_penalty = 0.25,
                                        .presence_penalty = -0.5,
                                        .stop_sequences = std::vector<std::string>{}};
  const std::vector<tools::ToolDefinition> tools = {
      {.name = "read_file", .description = "Reads.", .parameters = {{"type", "object"}}}};
  // Thinking stays at its default of off and the model belongs to neither special family, so no
  // reasoning key is expected.
  const ChatRequestOptions options{.model = "gpt-4.1", .agent_name = "alice", .enable_web_search = true};
  // `frequency_penalty` and `max_completion_tokens` sort before `messages`, so they open the
  // object and the brace of the shared head is cut off.
  EXPECT_EQ(write_openai_chat_body(options, kHi, tools, sampling),
            std::string(R"({"frequency_penalty":0.25,"max_completion_tokens":1000,)") + std::string(kHead.substr(1)) +
                R"("model":"gpt-4.1","presence_penalty":-0.5,"stop":[],)" + std::string(kStream) +
                R"(,"temperature":null,"tools":[{"function":{"description":"Reads.","name":"read_file",)"
                R"("parameters":{"type":"object"}},"type":"function"}],"top_p":0.5,)"
                R"("web_search_options":{"search_context_size":"medium"}})");
}

}  // namespace
}  // namespace zarn::llm::openai_chat
