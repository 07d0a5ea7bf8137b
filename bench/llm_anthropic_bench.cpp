// The Messages stream through the SSE decoder and the event parser, and building a large request
// body (a long history with two big tool images).

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "llm/anthropic/event_parser.hpp"
#include "llm/anthropic/provider.hpp"
#include "platform/http/sse_decoder.hpp"

namespace {

using namespace zarn;
// Members in the order they are written, as the service sends them: its text deltas are then
// read the way a real answer's are.
using json = nlohmann::ordered_json;

void add_event(std::string& out, std::string_view name, const json& data) {
  // dump() without an indent writes one line and escapes newlines inside strings, so a single data
  // line holds the whole object. The empty line ends the event.
  out.append("event: ").append(name).append("\ndata: ").append(data.dump()).append("\n\n");
}

void add_delta(std::string& out, int index, json delta) {
  add_event(out, "content_block_delta",
            {{"type", "content_block_delta"}, {"index", index}, {"delta", std::move(delta)}});
}

// An answer shaped like a recorded one: a thinking block, long text in small deltas with pings,
// and a tool call whose input arrives in pieces; repeated until the stream is about `target` bytes.
std::string recorded_stream(std::size_t target) {
  static constexpr const char* kWords[] = {"the",  "agent", "reads",  "files", "and",     "über",
                                           "代码", "tests", "quickly", "while", "reviews", "naïve"};
  // A fixed seed, so that the stream does not change from run to run of the same build.
  std::mt19937 random(11);
  std::uniform_int_distribution<std::size_t> word(0, std::size(kWords) - 1);
  std::uniform_int_distribution<int> words(2, 12);
  const auto phrase = [&] {
    std::string text;
    for (int i = words(random); i > 0; --i) text.append(kWords[word(random)]).append(" ");
    return text;
  };
  std::string out;
  add_event(out, "message_start",
            {{"type", "message_start"}, {"message", {{"id", "msg_1"}, {"usage", {{"input_tokens", 2100}}}}}});
  // The number of the current content block. It goes up as each block stops, so the first pass
  // uses 0 for thinking, 1 for text and 2 for the tool call, and the next pass starts at 3.
  int index = 0;
  // The size is looked at only between passes, so every block that is opened is also closed, and
  // the stream runs past the target by up to one pass. A pass is 256 events: 43 for thinking, 206
  // for text with its pings and 7 for the tool call.
  while (out.size() < target) {
    add_event(out, "content_block_start",
              {{"type", "content_block_start"}, {"index", index}, {"content_block", {{"type", "thinking"}}}});
    for (int i = 0; i < 40; ++i) add_delta(out, index, {{"type", "thinking_delta"}, {"thinking", phrase()}});
    add_delta(out, index, {{"type", "signature_delta"}, {"signature", std::string(300, 'S')}});
    // The post-increment writes the old number into the stop event and moves on to the next block.
    add_event(out, "content_block_stop", {{"type", "content_block_stop"}, {"index", index++}});
    add_event(out, "content_block_start",
              {{"type", "content_block_start"}, {"index", index}, {"content_block", {{"type", "text"}, {"text", ""}}}});
    for (int i = 0; i < 200; ++i) {
      add_delta(out, index, {{"type", "text_delta"}, {"text", phrase()}});
      // Four pings a pass, after deltas 0, 50, 100 and 150. They fall inside an open text block,
      // so the parser has to take them without losing its place.
      if (i % 50 == 0) add_event(out, "ping", {{"type", "ping"}});
    }
    add_event(out, "content_block_stop", {{"type", "content_block_stop"}, {"index", index++}});
    add_event(out, "content_block_start",
              {{"type", "content_block_start"},
               {"index", index},
               {"content_block",
                {{"type", "tool_use"}, {"id", "toolu_1"}, {"name", "write_file"}, {"input", json::object()}}}});
    // ASCII, so that 16-byte pieces never split a character
    const std::string input = json{{"path", "notes.md"}, {"content", "# Notes\nThe agents agreed on the plan."}}.dump();
    // The input is 71 bytes, so it goes out as four pieces of 16 and one of 7. No piece is valid
    // JSON alone; only the joined text can be parsed.
    for (std::size_t at = 0; at < input.size(); at += 16) {
      add_delta(out, index, {{"type", "input_json_delta"}, {"partial_json", input.substr(at, 16)}});
    }
    add_event(out, "content_block_stop", {{"type", "content_block_stop"}, {"index", index++}});
  }
  // The stop reason and the output count come once, after the last block has closed.
  add_event(out, "message_delta",
            {{"type", "message_delta"}, {"delta", {{"stop_reason", "tool_use"}}}, {"usage", {{"output_tokens", 900}}}});
  add_event(out, "message_stop", {{"type", "message_stop"}});
  return out;
}

void BM_AnthropicStreamEvents(benchmark::State& state) {
  const std::string stream = recorded_stream(1 << 20);
  constexpr std::size_t kChunk = 16 * 1024;  // about what one socket read hands over
  std::size_t events = 0;
  std::size_t items = 0;
  for (auto _ : state) {
    // A stream is one whole answer, so decoder and parser start fresh each time. A parser kept
    // from the last iteration would still hold the state of a finished message.
    platform::http::SseDecoder decoder;
    llm::anthropic::AnthropicEventParser parser;
    std::vector<llm::LlmStreamEvent> out;
    for (std::size_t at = 0; at < stream.size(); at += kChunk) {
      if (!decoder.feed(std::string_view(stream).substr(at, kChunk))) state.SkipWithError("decoder failed");
      // Events are taken out before the next chunk goes in, and all items of one chunk collect in
      // the same vector.
      while (auto event = decoder.next_event()) {
        parser.on_event(*event, out);
        ++events;
      }
      items += out.size();
      // Clearing keeps the vector's capacity, so later chunks seldom have to allocate for it.
      out.clear();
    }
    benchmark::DoNotOptimize(items);
  }
  // The items reported are SSE events. The parser's own output is counted in the variable named
  // items, which only keeps that work from being optimised away.
  state.SetItemsProcessed(static_cast<std::int64_t>(events));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
  // Each iteration decodes the same stream, so this average is the exact number of events in it.
  state.counters["events_per_stream"] = static_cast<double>(events) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_AnthropicStreamEvents)->Unit(benchmark::kMillisecond);

// One system message and 499 more in a cycle of five: user, bob, alice with a tool call, the
// tool's result, alice. The last has i = 498, so the history ends on a tool result.
std::vector<llm::ChatMessage> long_history() {
  constexpr std::size_t kImageBytes = 5 * 1024 * 1024;
  std::mt19937 random(3);
  std::string image(kImageBytes, '\0');
  // Keeps the low byte of each draw, so the image is arbitrary binary data and not text. As
  // base64, 5 MiB comes to 6,990,508 characters.
  for (auto& byte : image) byte = static_cast<char>(random());
  std::vector<llm::ChatMessage> history;
  history.push_back({.role = llm::MessageRole::System, .content = std::string(4000, 's')});
  for (int i = 0; history.size() < 500; ++i) {
    // The quotes and the newline must be escaped in JSON and the accented letters are multi-byte,
    // so writing the body is more than copying plain runs.
    const std::string text = std::string("message ")
                                 .append(std::to_string(i))
                                 .append(": ")
                                 .append(600, 'x')
                                 .append(" \"quoted\" ünïcode\n");
    switch (i % 5) {
      case 0: history.push_back({.role = llm::MessageRole::User, .content = text}); break;
      case 1: history.push_back(llm::assistant_message(text, "bob")); break;
      case 2: {
        auto call = llm::assistant_message(text, "alice");
        call.tool_calls = std::vector<llm::ToolCall>{
            {.id = std::string("t").append(std::to_string(i)), .name = "read_file", .arguments = R"({"path":"src/a.cpp"})"}};
        history.push_back(std::move(call));
        break;
      }
      case 3: {
        // The result names the call just before it: the call made at i = 2 has the id t2, and the
        // result at i = 3 builds t2 from i - 1. Changing the order of the cases would break these
        // pairs.
        llm::ChatMessage result{.role = llm::MessageRole::Tool, .content = text, .agent_name = "read_file",
                                .tool_call_id = std::string("t").append(std::to_string(i - 1))};
        // Both numbers leave 3 when divided by 5, so they reach this case. One image sits near the
        // start and one about halfway through, each a copy of its own.
        if (i == 3 || i == 253) result.images = {{.data = image, .media_type = "image/png", .file_name = "shot.png"}};
        history.push_back(std::move(result));
        break;
      }
      default: history.push_back(llm::assistant_message(text, "alice")); break;
    }
  }
  return history;
}

void BM_AnthropicRequestBody(benchmark::State& state) {
  const auto history = long_history();
  const llm::anthropic::AnthropicProvider provider(
      {.messages = {.agent_name = "alice", .model = "claude-sonnet-4-6", .api_key = "k", .enable_web_search = true}});
  const std::vector<tools::ToolDefinition> tools = {
      {.name = "read_file", .description = "Reads a file.", .parameters = {{"type", "object"}}}};
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Only the building of the body is timed; the history, the provider and the tools are made
    // once before the loop.
    auto body = provider.request_body(history, tools, {});
    bytes = body.size();
    benchmark::DoNotOptimize(body);
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_AnthropicRequestBody)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
