// What every protocol's reader makes of text deltas that parse_json refuses though they are JSON,
// and of an event that cannot be read at all: the same in all of them (Claude on Vertex AI reads
// the Anthropic stream).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "llm/anthropic/event_parser.hpp"
#include "llm/google/event_parser.hpp"
#include "llm/openai_chat/event_parser.hpp"
#include "llm/openai_responses/event_parser.hpp"
#include "llm/stream_items_test_support.hpp"
#include "support/log_capture.hpp"

namespace zarn::llm {
namespace {

using platform::http::SseEvent;
using Items = std::vector<LlmStreamEvent>;

SseEvent event(std::string name, std::string data) {
  return {.event = std::move(name), .data = std::move(data), .id = {}, .retry = {}};
}

// One protocol's events around text deltas: `delta` makes one from the JSON text of its string
// and more members to put beside it (starting with a comma); `tail` calls the tool "f" and ends
// the answer normally.
struct Protocol {
  std::string name;
  std::string log_target;
  std::function<std::unique_ptr<SseEventParser>()> make;
  std::vector<SseEvent> head;
  std::function<SseEvent(const std::string& text, const std::string& more)> delta;
  std::vector<SseEvent> tail;
  bool unreadable_ends_the_answer;  // else the event is dropped and the answer goes on
};

const std::vector<Protocol>& protocols() {
  static const std::vector<Protocol> all = {
      {"Anthropic Messages", "zarn_llm::anthropic", [] { return std::make_unique<anthropic::AnthropicEventParser>(); },
       {event("content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})")},
       [](const std::string& text, const std::string& more) {
         return event("content_block_delta",
                      R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":)" + text + more + "}}");
       },
       {event("content_block_stop", R"({"type":"content_block_stop","index":0})"),
        event("content_block_start",
              R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"t1","name":"f","input":{}}})"),
        event("content_block_delta",
              R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{}"}})"),
        event("content_block_stop", R"({"type":"content_block_stop","index":1})"),
        event("message_delta", R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":1}})"),
        event("message_stop", R"({"type":"message_stop"})")},
       false},
      {"OpenAI Chat Completions", "zarn_llm::openai_chat",
       [] { return std::make_unique<openai_chat::OpenAiChatEventParser>(); },
       {},
       [](const std::string& text, const std::string& more) {
         return event("message", R"({"choices":[{"index":0,"delta":{"content":)" + text + more + "}}]}");
       },
       {event("message",
              R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"id":"t1","function":{"name":"f","arguments":"{}"}}]}}]})"),
        event("message", "[DONE]")},
       true},
      {"OpenAI Responses", "zarn_llm::openai_responses",
       [] { return std::make_unique<openai_responses::OpenAiResponsesEventParser>(); },
       {},
       [](const std::string& text, const std::string& more) {
         return event("response.output_text.delta", R"({"type":"response.output_text.delta","delta":)" + text + more + "}");
       },
       {event("response.output_item.done",
              R"({"type":"response.output_item.done","item":{"type":"function_call","call_id":"t1","name":"f","arguments":"{}"}})"),
        event("response.completed", R"({"type":"response.completed","response":{"output":[]}})")},
       false},
      {"Gemini", "zarn_llm::google", [] { return std::make_unique<google::GeminiEventParser>(); },
       {},
       [](const std::string& text, const std::string& more) {
         return event("message", R"({"candidates":[{"content":{"parts":[{"text":)" + text + more + "}]}}]}");
       },
       {event("message", R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"f","args":{}}}]},"finishReason":"STOP"}]})")},
       true},
  };
  return all;
}

struct Piece {
  std::string text;  // the JSON text of the delta's string
  std::string more = {};
};

Items run(const Protocol& protocol, const std::vector<Piece>& pieces, const std::vector<SseEvent>& tail) {
  auto parser = protocol.make();
  Items items;
  for (const auto& e : protocol.head) parser->on_event(e, items);
  for (const auto& piece : pieces) parser->on_event(protocol.delta(piece.text, piece.more), items);
  for (const auto& e : tail) parser->on_event(e, items);
  parser->on_end(items);
  return items;
}

std::string text_of(const Items& items) {
  std::string text;
  for (const auto& item : items) {
    if (const auto* delta = std::get_if<stream::TextDelta>(&item)) text += delta->text;
  }
  return text;
}

// Each lone half reads as U+FFFD and costs its delta nothing else; a high half that ends one
// delta and a low half that begins the next make their character; a number past a double's range
// beside the text costs nothing. The text all comes before the tool call, and the answer ends
// with its usage.
TEST(StreamText, EveryProtocolKeepsTheTextOfDeltasParseJsonRefuses) {
  const std::string nines(400, '9');
  const struct {
    std::string name;
    std::vector<Piece> pieces;
    std::string text;
  } cases[] = {
      {"a lone high half", {{R"("before \ud800 after")"}}, "before \uFFFD after"},
      {"a lone low half", {{R"("one ")"}, {R"("\udc00 two")"}, {R"(" three")"}}, "one \uFFFD two three"},
      {"a pair cut across two deltas", {{R"("smile \ud83d")"}, {R"("\ude00 done")"}}, "smile \U0001F600 done"},
      {"a pair cut into two deltas of one half each", {{R"("a")"}, {R"("\ud83d")"}, {R"("\ude00")"}, {R"("b")"}},
       "a\U0001F600b"},
      {"a high half not followed by its low half", {{R"("x\ud83d")"}, {R"("y")"}}, "x\uFFFDy"},
      {"a high half that ends the text", {{R"("end \ud83d")"}}, "end \uFFFD"},
      {"two high halves, then a low one", {{R"("\ud83d")"}, {R"("\ud83d")"}, {R"("\ude00")"}}, "\uFFFD\U0001F600"},
      {"a whole pair", {{R"("smile \ud83d\ude00")"}}, "smile \U0001F600"},
      {"a number past a double's range", {{R"("big ")", R"(,"n":1e400)"}, {R"("number")"}}, "big number"},
      {"an integer past a double's range", {{R"("many ")", ",\"n\":" + nines}, {R"("nines")"}}, "many nines"},
      {"all at once",
       {{R"("high \ud800 end. ")"}, {R"("\udc00 low start. ")"}, {R"("cut \ud83d")"}, {R"("\ude00 pair. ")"},
        {R"("big number.")", R"(,"n":-1e400)"}},
       "high \uFFFD end. \uFFFD low start. cut \U0001F600 pair. big number."},
  };
  for (const auto& protocol : protocols()) {
    for (const auto& c : cases) {
      const Items items = run(protocol, c.pieces, protocol.tail);
      const std::string where = protocol.name + ", " + c.name;
      EXPECT_EQ(text_of(items), c.text) << where;
      ASSERT_FALSE(items.empty()) << where;
      EXPECT_TRUE(std::holds_alternative<stream::Usage>(items.back())) << where;
      std::size_t last_text = 0;
      std::size_t call = items.size();
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (std::holds_alternative<stream::TextDelta>(items[i])) last_text = i;
        if (std::holds_alternative<stream::ToolCall>(items[i]) && call == items.size()) call = i;
        EXPECT_FALSE(std::holds_alternative<stream::Error>(items[i])) << where;
      }
      EXPECT_LT(last_text, call) << where << ": the call came before some of the text";
      EXPECT_LT(call, items.size()) << where << ": the call was lost";
    }
  }
}

// A high half still held when the body breaks off goes out before the failure.
TEST(StreamText, AHeldHalfComesBeforeTheEndOfACutBody) {
  for (const auto& protocol : protocols()) {
    EXPECT_EQ(joined_text(run(protocol, {{R"("cut \ud83d")"}}, {})),
              (Items{stream::TextDelta{"cut \uFFFD"}, stream::Error{"stream interrupted"}}))
        << protocol.name;
  }
}

// An event nested deeper than the parser reads is logged alike everywhere; the protocols that
// take data that is not JSON for the end of the answer end it, the others drop the event.
TEST(StreamText, AnEventThatCannotBeReadIsLoggedAlike) {
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  for (const auto& protocol : protocols()) {
    test::LogCapture log;
    const Items items = run(protocol, {{R"("kept ")"}, {R"("lost")", ",\"x\":" + deep}, {R"("also kept")"}}, protocol.tail);
    const auto lines = test::lines_containing(log.lines(), protocol.log_target);
    ASSERT_EQ(lines.size(), 1u) << protocol.name << testing::PrintToString(lines);
    EXPECT_NE(lines[0].find("WARN"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("an event that could not be read was dropped"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("nesting deeper than"), std::string::npos) << lines[0];
    if (protocol.unreadable_ends_the_answer) {
      EXPECT_EQ(text_of(items), "kept ") << protocol.name;
      ASSERT_FALSE(items.empty());
      const auto* error = std::get_if<stream::Error>(&items.back());
      ASSERT_NE(error, nullptr) << protocol.name;
      EXPECT_TRUE(error->text.starts_with("invalid JSON: ")) << error->text;
    } else {
      EXPECT_EQ(text_of(items), "kept also kept") << protocol.name;
      EXPECT_TRUE(std::holds_alternative<stream::Usage>(items.back())) << protocol.name;
    }
  }
}

}  // namespace
}  // namespace zarn::llm
