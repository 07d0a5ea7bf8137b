/*
 * Checks the request builder by comparing exact compact JSON, from single rules up to the whole
 * body. The first tests cover version reading, limits, thinking, effort and sampling, with
 * warnings read from a log capture. The next ones turn histories into message trees with
 * convert_messages_anthropic, and the last ones compare the text of write_anthropic_body with a
 * literal or with a dump of the tree from anthropic_body. Histories are always converted for
 * "alice", so a turn named "bob" is another agent's.
 */
#include "llm/anthropic/request.hpp"
#include "llm/anthropic/request_test_support.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "platform/json/json.hpp"
#include "support/log_capture.hpp"

namespace zarn::llm::anthropic {
namespace {

using config::OtherAgentRole;
using config::SamplingConfig;
using config::ThinkingEffort;
using nlohmann::json;
using zarn::test::LogCapture;

ChatMessage user(std::string text) { return {.role = MessageRole::User, .content = std::move(text)}; }
ChatMessage system_prompt(std::string text) { return {.role = MessageRole::System, .content = std::move(text)}; }
// The agent name here is a tool's name. It must not show up in the expected JSON, since a tool
// message is written without label or name.
ChatMessage tool_result(std::string content, std::optional<std::string> id) {
  return {.role = MessageRole::Tool, .content = std::move(content), .agent_name = "read_file", .tool_call_id = id};
}
// An empty vector still makes tool_calls present, and that alone sends the turn down the block
// path.
ChatMessage with_calls(ChatMessage message, std::vector<ToolCall> calls) {
  message.tool_calls = std::move(calls);
  return message;
}

// SamplingConfig has no member defaults, so designated initialisers would leave members out.
template <typename Fill>
SamplingConfig sampling_with(Fill fill) {
  SamplingConfig sampling{};
  fill(sampling);
  return sampling;
}

// Comparing text is stricter than comparing trees: nlohmann treats 1 and 1.0 as equal values, but
// their dumps differ.
std::string dump(const std::vector<json>& messages) { return platform::json::dump_json(json(messages)); }

TEST(ClaudeVersion, ReadsMajorAndMinorAfterTheFamilyWord) {
  struct Case {
    std::string_view model;
    std::uint32_t minor;
    bool expected;
  };
  // A false row with minor 0 shows that the id can't be read at all, since any readable 4.x would
  // pass. "claude-opus-4--6" is one: the second dash leaves an empty minor. In
  // "claude-opus-4@20251001" the number after "@" is itself read as the minor, and
  // "claude-opus-5-0" passes 99 because major 5 is above 4.
  const Case cases[] = {
      {"claude-opus-4-6", 6, true},          {"claude-opus-4-6", 7, false},
      {"claude-sonnet-4-5-20250929", 5, true}, {"claude-haiku-4-5@20251001", 5, true},
      {"claude-haiku-4-5@20251001", 6, false}, {"claude-opus-4", 0, false},
      {"claude-opus-5-0", 99, true},         {"claude-opus-4@20251001", 20251001, true},
      {"claude-3-opus", 0, false},           {"claude-sonnet-latest", 0, false},
      {"claude-opus-+4-+6", 6, true},        {"claude-opus-4-99999999999", 0, false},
      {"claude-opus-4--6", 0, false},        {"claude-fable-5", 0, false},
      {"claude-sonnet-4-6-opus", 0, false},  // "opus" is looked for before "sonnet"
  };
  for (const auto& c : cases) {
    EXPECT_EQ(claude_version_at_least(c.model, c.minor), c.expected) << c.model << " " << c.minor;
  }
}

TEST(ModelRules, ThinkingModelsGetTheirLimitsThinkingAndEffort) {
  struct Case {
    std::string model;
    std::uint32_t max_tokens;
    bool takes_sampling;
    std::string thinking;  // the compact JSON of the thinking parameter with effort xhigh
    // For this field and the next, nullopt means that no output_config is produced at all.
    std::optional<std::string> xhigh;
    std::optional<std::string> max;
  };
  const std::string adaptive = R"({"display":"summarized","type":"adaptive"})";
  // 32768 is the budget for Xhigh, the effort this test asks with.
  const std::string budget = R"({"budget_tokens":32768,"type":"enabled"})";
  // The Opus rows stand on both sides of each threshold: 4.6 brings 128000 tokens, adaptive
  // thinking and "max", and 4.7 ends sampling and adds "xhigh". Sonnet 4.6 shows that adaptive
  // thinking doesn't imply the higher limit.
  const Case cases[] = {
      {"claude-fable-5", 128000, false, adaptive, "xhigh", "max"},
      {"claude-mythos-1", 128000, false, adaptive, "xhigh", "max"},
      {"claude-opus-4-8", 128000, false, adaptive, "xhigh", "max"},
      {"claude-opus-4-7", 128000, false, adaptive, "xhigh", "max"},
      {"claude-opus-4-6", 128000, true, adaptive, "high", "max"},
      {"claude-sonnet-4-6", 64000, true, adaptive, "high", "max"},
      {"claude-opus-4-5", 64000, true, budget, "high", "high"},
      {"claude-haiku-4-5-20251001", 64000, true, budget, std::nullopt, std::nullopt},
      {"claude-haiku-4-5@20251001", 64000, true, budget, std::nullopt, std::nullopt},
      {"claude-sonnet-latest", 32000, true, budget, std::nullopt, std::nullopt},
  };
  // 1.0 is the value that thinking forces anyway, so only the presence of the key is in question
  // here.
  const auto temperature = sampling_with([](auto& s) { s.temperature = 1.0; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    const auto params = anthropic_sampling_params(temperature, c.model, true);
    EXPECT_EQ(params.at("max_tokens"), c.max_tokens);
    EXPECT_EQ(params.contains("temperature"), c.takes_sampling);
    const auto thinking = anthropic_thinking_param(true, ThinkingEffort::Xhigh, c.model);
    // Has to be an ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(thinking.has_value());
    EXPECT_EQ(platform::json::dump_json(*thinking), c.thinking);
    const auto effort_word = [&](ThinkingEffort effort) -> std::optional<std::string> {
      const auto output = anthropic_output_config(true, effort, c.model);
      if (!output) return std::nullopt;
      return output->at("effort").get<std::string>();
    };
    EXPECT_EQ(effort_word(ThinkingEffort::Xhigh), c.xhigh);
    EXPECT_EQ(effort_word(ThinkingEffort::Max), c.max);
  }
}

TEST(ModelRules, ThinkingAndEffortNeedThinkingEnabled) {
  // Opus 4.6 gives both parameters once thinking and an effort are set, so nullopt in these three
  // checks comes from the missing switch or effort, not from the model.
  EXPECT_FALSE(anthropic_thinking_param(false, ThinkingEffort::High, "claude-opus-4-6"));
  EXPECT_FALSE(anthropic_output_config(false, ThinkingEffort::High, "claude-opus-4-6"));
  EXPECT_FALSE(anthropic_output_config(true, std::nullopt, "claude-opus-4-6"));
  EXPECT_EQ(anthropic_output_config(true, ThinkingEffort::Low, "claude-opus-4-6"), (json{{"effort", "low"}}));
  const std::pair<std::optional<ThinkingEffort>, int> budgets[] = {{ThinkingEffort::Low, 1024},
                                                                   {ThinkingEffort::Medium, 8192},
                                                                   {ThinkingEffort::High, 32768},
                                                                   {ThinkingEffort::Max, 32768},
                                                                   {std::nullopt, 8192}};
  for (const auto& [effort, tokens] : budgets) {
    // Opus 4.5 still thinks by budget. With 4.6 the parameter would be the adaptive one, and
    // at("budget_tokens") would throw.
    EXPECT_EQ(anthropic_thinking_param(true, effort, "claude-opus-4-5")->at("budget_tokens"), tokens);
  }
}

TEST(SamplingParams, TemperatureIsClampedOrForcedAndConfiguredValuesAreKept) {
  struct Case {
    std::string model;
    SamplingConfig sampling;
    bool thinking;
    std::string params;
    // The complete list of expected log lines; an empty list means the case must log nothing.
    std::vector<std::string> log;
  };
  // The two Sonnet cases with thinking on differ only in the configured temperature: 0.7 is
  // replaced with a warning, 1.0 is kept without one.
  const Case cases[] = {
      {"claude-sonnet-4-6", sampling_with([](auto& s) { s.temperature = 1.5; }), false, R"({"max_tokens":64000,"temperature":1.0})", {}},
      {"claude-sonnet-4-6", sampling_with([](auto& s) { s.temperature = -0.5; }), false, R"({"max_tokens":64000,"temperature":0.0})", {}},
      {"claude-sonnet-4-6",
       sampling_with([](auto& s) { s.temperature = 0.7; }),
       true,
       R"({"max_tokens":64000,"temperature":1.0})",
       {"WARN zarn_llm::anthropic: Anthropic: thinking enabled, overriding temperature 0.7 to 1.0"}},
      {"claude-sonnet-4-6", sampling_with([](auto& s) { s.temperature = 1.0; }), true, R"({"max_tokens":64000,"temperature":1.0})", {}},
      {"claude-sonnet-4-6",
       sampling_with([](auto& s) { s.temperature = std::numeric_limits<double>::quiet_NaN(); }),
       false,
       R"({"max_tokens":64000,"temperature":null})",
       {}},
      {"claude-opus-4-7",
       sampling_with([](auto& s) {
         // The temperature has to vanish with a warning, while the stop sequence set beside it
         // still goes out.
         s.temperature = 0.2;
         s.stop_sequences = std::vector<std::string>{"END"};
       }),
       false,
       R"({"max_tokens":128000,"stop_sequences":["END"]})",
       {"WARN zarn_llm::anthropic: Anthropic: model claude-opus-4-7 does not accept temperature/top_p/top_k; "
        "ignoring configured sampling parameters"}},
      {"claude-sonnet-4-6",
       sampling_with([](auto& s) {
         // 1.7 comes out as given, since only the temperature is clamped, and the two penalties
         // further down have no key in the result.
         s.top_p = 1.7;
         s.top_k = 40;
         s.max_tokens = 500;
         s.frequency_penalty = 0.5;
         s.presence_penalty = 0.5;
       }),
       false,
       R"({"max_tokens":500,"top_k":40,"top_p":1.7})",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    // Opened before the call and anew for each case, so the lines compared below belong to this
    // case.
    LogCapture log;
    EXPECT_EQ(platform::json::dump_json(anthropic_sampling_params(c.sampling, c.model, c.thinking)), c.params);
    EXPECT_EQ(log.lines(), c.log);
  }
}

TEST(ConvertMessages, OtherAgentsTurnsAreLabelledUnderTheConfiguredRole) {
  // One system message stands at each end, to show that both are lifted out of the turns and
  // joined in order.
  const std::vector<ChatMessage> history = {system_prompt("a"), user("hi"), assistant_message("yo", "bob"),
                                            assistant_message("ok", "alice"), user("next"), system_prompt("b")};
  // Under User, bob's turn has the role of the turn before it, so the two merge into one entry
  // with a blank line between them.
  const auto as_user = convert_messages_anthropic(history, "alice", OtherAgentRole::User);
  EXPECT_EQ(as_user.system, "a\n\nb");
  EXPECT_EQ(dump(as_user.messages),
            R"([{"content":"[user] hi\n\n[bob] yo","role":"user"},{"content":"ok","role":"assistant"},)"
            R"({"content":"[user] next","role":"user"}])");
  // Under Assistant the same turn merges with alice's answer after it instead. His part keeps the
  // label and hers has none.
  const auto as_assistant = convert_messages_anthropic(history, "alice", OtherAgentRole::Assistant);
  EXPECT_EQ(dump(as_assistant.messages),
            R"([{"content":"[user] hi","role":"user"},{"content":"[bob] yo\n\nok","role":"assistant"},)"
            R"({"content":"[user] next","role":"user"}])");
  // An empty history gives no system text at all, as opposed to an empty one.
  EXPECT_FALSE(convert_messages_anthropic({}, "alice", OtherAgentRole::User).system.has_value());
}

TEST(ConvertMessages, StructuredTurnsAreSentAsBlocks) {
  const ToolCall call{.id = "t1", .name = "read_file", .arguments = R"({"path":"a"})"};
  // Both the content "ignored" and the call must be missing from the result, because raw blocks
  // replace the whole turn.
  auto own_with_raw = with_calls(assistant_message("ignored", "alice"), {call});
  own_with_raw.raw_content_blocks = {json{{"type", "text"}, {"text", "verbatim"}}};
  auto own_streamed = assistant_message("Let me see. Seen.", "alice");
  // The blocks hold no text themselves; each slice names a block and a byte range of the content.
  // "Let me see." fills bytes 0 to 10 and " Seen." bytes 11 to 16, so the space belongs to the
  // second block.
  own_streamed.raw_content_blocks = RawBlocks({json{{"type", "text"}}, json{{"type", "text"}, {"citations", json::array()}}},
                                              {{.block = 0, .offset = 0, .size = 11}, {.block = 1, .offset = 11, .size = 6}},
                                              own_streamed.content);
  // The empty call list is deliberate input: without it the turn would be plain text and the
  // thinking blocks would not be sent.
  auto own_with_thinking = with_calls(assistant_message("", "alice"), {});
  own_with_thinking.thinking_blocks = {Thinking{"hmm", "sig"}, RedactedThinking{"xyz"}};
  own_with_thinking.content = "said";
  struct Case {
    std::string name;
    std::vector<ChatMessage> history;
    std::string expected;
  };
  // In the case with two tool results the second has no id, and its block lacks the tool_use_id
  // key instead of holding null.
  const Case cases[] = {
      {"raw blocks win over everything else",
       {own_with_raw},
       R"([{"content":[{"text":"verbatim","type":"text"}],"role":"assistant"}])"},
      {"a text block held in the content is sent with its text",
       {own_streamed},
       R"([{"content":[{"text":"Let me see.","type":"text"},{"citations":[],"text":" Seen.","type":"text"}],"role":"assistant"}])"},
      {"an empty tool call list still sends blocks",
       {own_with_thinking},
       R"([{"content":[{"signature":"sig","thinking":"hmm","type":"thinking"},{"data":"xyz","type":"redacted_thinking"},)"
       R"({"text":"said","type":"text"}],"role":"assistant"}])"},
      {"another agent's tool calls go without label, thinking and raw blocks",
       {user("go"), with_calls(assistant_message("reading", "bob"), {call})},
       R"([{"content":"[user] go","role":"user"},{"content":[{"text":"reading","type":"text"},)"
       R"({"id":"t1","input":{"path":"a"},"name":"read_file","type":"tool_use"}],"role":"assistant"}])"},
      {"every tool result is its own user message",
       {tool_result("one", "t1"), tool_result("two", std::nullopt)},
       R"([{"content":[{"content":"one","tool_use_id":"t1","type":"tool_result"}],"role":"user"},)"
       R"({"content":[{"content":"two","type":"tool_result"}],"role":"user"}])"},
      {"an assistant without agent name is this agent's own",
       {ChatMessage{.role = MessageRole::Assistant, .content = "mine"}},
       R"([{"content":"mine","role":"assistant"}])"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dump(convert_messages_anthropic(c.history, "alice", OtherAgentRole::User).messages), c.expected)
        << c.name;
  }
}

TEST(ConvertMessages, ToolArgumentsThatAreNoObjectAreSentAsAnEmptyObject) {
  // Empty text, cut-off text and valid JSON that is an array, a number, null or a string all
  // become {}. The last row is the counterpart: an object passes through unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"", "{}"},      {"{\"a\":", "{}"}, {"[1,2]", "{}"}, {"42", "{}"}, {"null", "{}"},
      {"\"text\"", "{}"}, {R"({"a":[1]})", R"({"a":[1]})"},
  };
  for (const auto& [arguments, input] : cases) {
    const auto message =
        with_calls(assistant_message("", "alice"), {{.id = "t", .name = "n", .arguments = arguments}});
    const auto converted = convert_messages_anthropic(std::vector{message}, "alice", OtherAgentRole::User);
    // The message has no text, so no text block comes first and index 0 is the tool_use block.
    EXPECT_EQ(platform::json::dump_json(converted.messages.at(0)["content"][0]["input"]), input) << arguments;
  }
}

TEST(ConvertMessages, ToolImagesPrecedeTheTextBlock) {
  auto result = tool_result("", "t1");
  // Four bytes are one base64 group of three plus one byte, hence the "==" in the expected data.
  // The file name is not sent, and the empty result text still gets its block after the image.
  result.images = {{.data = "\x89PNG", .media_type = "image/png", .file_name = "a.png"}};
  const auto converted = convert_messages_anthropic(std::vector{result}, "alice", OtherAgentRole::User);
  EXPECT_EQ(dump(converted.messages),
            R"([{"content":[{"content":[{"source":{"data":"iVBORw==","media_type":"image/png","type":"base64"},)"
            R"("type":"image"},{"text":"","type":"text"}],"tool_use_id":"t1","type":"tool_result"}],"role":"user"}])");
}

TEST(RequestBody, ToolsKeyHoldsDefinitionsThenWebSearch) {
  const std::vector<tools::ToolDefinition> tools = {
      {.name = "glob", .description = "find files", .parameters = json{{"type", "object"}}}};
  const std::vector<ChatMessage> history = {user("hi")};
  struct Case {
    bool with_tools;
    bool web_search;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {false, false, std::nullopt},
      {false, true, R"([{"name":"web_search","type":"web_search_20250305"}])"},
      {true, true,
       R"([{"description":"find files","input_schema":{"type":"object"},"name":"glob"},)"
       R"({"name":"web_search","type":"web_search_20250305"}])"},
      {true, false, R"([{"description":"find files","input_schema":{"type":"object"},"name":"glob"}])"},
  };
  for (const auto& c : cases) {
    const AnthropicRequestOptions options{.model = "claude-sonnet-4-6", .agent_name = "alice",
                                          .enable_web_search = c.web_search};
    const auto offered = c.with_tools ? std::span(tools) : std::span<const tools::ToolDefinition>{};
    const auto body = anthropic_body(options, history, offered, {});
    // body is const, and nlohmann's [] must not be used on a const object for a missing key, so a
    // wrong presence has to end the test here.
    ASSERT_EQ(body.contains("tools"), c.expected.has_value()) << c.with_tools << c.web_search;
    if (c.expected) {
      EXPECT_EQ(platform::json::dump_json(body["tools"]), *c.expected);
    }
    // Although the options name a model, it enters the body only through the extra keys, and none
    // are given here.
    EXPECT_FALSE(body.contains("model"));
  }
}

TEST(RequestBody, ThinkingBodyCarriesEveryKey) {
  const AnthropicRequestOptions options{.model = "claude-opus-4-6",
                                        .agent_name = "alice",
                                        .enable_thinking = true,
                                        .thinking_effort = ThinkingEffort::Xhigh};
  const std::vector<ChatMessage> history = {system_prompt("s"), user("hi")};
  const auto sampling = sampling_with([](auto& s) {
    s.temperature = 1.0;
    s.top_k = 5;
  });
  // The keys come from three sources, the settings, the extra keys and the history, yet must end
  // up in one sorted order: "system" sits between "stream" and "temperature". Xhigh shows as
  // "high" because the model is Opus 4.6.
  EXPECT_EQ(write_anthropic_body(options, history, {}, sampling, {{"model", "claude-opus-4-6"}}),
            R"({"max_tokens":128000,"messages":[{"content":"[user] hi","role":"user"}],)"
            R"("model":"claude-opus-4-6","output_config":{"effort":"high"},"stream":true,"system":"s","temperature":1.0,)"
            R"("thinking":{"display":"summarized","type":"adaptive"},"top_k":5})");
}

TEST(RequestBody, TheWrittenBodyIsTheBodyTreeInCompactJson) {
  auto own = with_calls(assistant_message("", "alice"), {});
  // The numbers mix a negative, a fraction, a whole double and the largest unsigned 64-bit value,
  // so the writer and the tree dump must agree on each form.
  own.raw_content_blocks = {json{{"type", "x"}, {"n", {1, -2, 2.5, 1.0, 18446744073709551615u}}, {"b", nullptr}}};
  // The nul is added as a std::string, because a C string literal converted to std::string would
  // end at it.
  auto result = tool_result("quote \" backslash \\ tab \t nul " + std::string(1, '\0') + " del \x7f", "t1");
  // The sizes 0 to 3 go through the base64 paddings. 48 KiB divides by three, so 49153 bytes leave
  // one byte over and 98304 leave none.
  for (const std::size_t size : {0, 1, 2, 3, 3 * 16 * 1024 + 1, 3 * 16 * 1024 * 2}) {
    std::string data(size, '\0');
    // 7 shares no factor with 256, so every run of 256 bytes holds each byte value once; adding
    // size gives the images different starts.
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7 + size);
    result.images.push_back({.data = data, .media_type = "image/png", .file_name = std::nullopt});
  }
  // \xff can't occur in valid UTF-8, so this also checks that both ways of writing treat a bad
  // byte alike.
  const std::vector<ChatMessage> history = {system_prompt("ünïcode 日本"), user("bad \xff byte"), own, result};
  const AnthropicRequestOptions options{.model = "m", .agent_name = "alice", .enable_web_search = true};
  // The newline puts the escaping of keys, not just of values, to the test.
  const json extra = {{"model", "m"}, {"z\n", 1}};
  auto expected = anthropic_body(options, history, {}, {});
  // Repeats on the full tree the merge that write_anthropic_body does on its settings before
  // writing.
  expected.update(extra);
  EXPECT_EQ(write_anthropic_body(options, history, {}, {}, extra), platform::json::dump_json(expected));
}

TEST(RequestBody, LongTextsOfEveryKindAreWrittenAsTheTreeDumps) {
  // size is a lower bound, as the last repeat is appended whole. The repeats place quotes,
  // escapes, a control character and characters of two to four bytes at many offsets of a long
  // text.
  const auto text = [](std::string_view seed, std::size_t size) {
    std::string out;
    while (out.size() < size) out.append(seed).append(" \"q\" \\ \n\t日本 ü 😀 ").append(1, '\x01');
    return out;
  };
  // Two kinds of bad UTF-8: a byte that never occurs in it, and the first two bytes of a
  // three-byte character whose third is missing.
  const std::string bad = text("bad \xff \xe6\x97 byte", 5000);
  auto call = with_calls(assistant_message(text("calls", 300), "alice"),
                         {{.id = "t1", .name = "read_file", .arguments = R"({"path":"a.cpp"})"}});
  call.thinking_blocks.emplace_back(Thinking{text("thinks", 700), std::string(300, 'S')});
  call.thinking_blocks.emplace_back(RedactedThinking{text("redacted", 400)});
  // Arguments that don't parse are sent as {}, here in another agent's turn.
  auto other_calls = with_calls(assistant_message(text("bob calls", 500), "bob"),
                                {{.id = "t2", .name = "read_file", .arguments = "not json"}});
  auto result_with_image = tool_result(text("shot", 900), "t2");
  result_with_image.images.push_back(
      {.data = std::string(5000, '\x89'), .media_type = "image/png", .file_name = std::nullopt});
  // The order matters: five plain turns wait until the turn with calls flushes them, and the last
  // user turn is written only by the flush at the end. The second system text holds the bad bytes,
  // so they reach the joined system key too.
  const std::vector<ChatMessage> history = {
      system_prompt(text("system", 200)), system_prompt(bad), user(text("first", 150)), user(bad),
      assistant_message(text("bob says", 400), "bob"), assistant_message(text("own", 600), "alice"),
      assistant_message("short", "alice"), call, tool_result(text("file", 9000), "t1"),
      tool_result(bad, "t1"), other_calls, result_with_image, user(text("last", 5000))};
  // The role decides whether bob's plain turn groups with the user turns before it or with alice's
  // after it, so both groupings are compared.
  for (const auto role : {OtherAgentRole::User, OtherAgentRole::Assistant}) {
    const AnthropicRequestOptions options{.model = "m", .agent_name = "alice", .other_agent_role = role};
    const json extra = {{"model", "m"}};
    auto expected = anthropic_body(options, history, {}, {});
    expected.update(extra);
    EXPECT_EQ(write_anthropic_body(options, history, {}, {}, extra), platform::json::dump_json(expected));
  }
}

}  // namespace
}  // namespace zarn::llm::anthropic
