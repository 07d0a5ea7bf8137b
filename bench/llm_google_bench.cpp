// The Gemini stream through the SSE decoder and the event parser, and building a large request
// body (a long history with two big tool images).

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "llm/google/event_parser.hpp"
#include "llm/google/provider.hpp"
#include "platform/http/sse_decoder.hpp"

namespace {

using namespace zarn;
using nlohmann::json;

constexpr std::size_t kEvents = 100'000;

// Each chunk is a bare data line with no event name, and the lines end in CRLF, so the decoder has
// to handle two-byte line ends.
void add_chunk(std::string& out, const json& chunk) { out.append("data: ").append(chunk.dump()).append("\r\n\r\n"); }

// Wraps the parts in a chunk with one candidate. The total is the fixed prompt count plus the
// completion count: a completion of 900 gives 3,000. This json type sorts its keys, so the members
// are written in alphabetical order and not as listed here.
json candidate_chunk(json parts, std::uint32_t completion) {
  // json::array is spelled out because a braced list alone may be read as an object or as an extra
  // level of nesting.
  return {{"candidates", json::array({{{"content", {{"role", "model"}, {"parts", std::move(parts)}}}, {"index", 0}}})},
          {"usageMetadata", {{"promptTokenCount", 2100}, {"candidatesTokenCount", completion}, {"totalTokenCount", 2100 + completion}}},
          {"modelVersion", "gemini-2.5-flash"},
          {"responseId", "resp-1"}};
}

// An answer shaped like a recorded one: thought summaries, text in small chunks and now and then
// a function call, `kEvents` chunks in all, the last with its finish reason.
std::string recorded_stream() {
  static constexpr const char* kWords[] = {"the",  "agent", "reads",  "files", "and",     "über",
                                           "代码", "tests", "quickly", "while", "reviews", "naïve"};
  std::mt19937 random(11);
  std::uniform_int_distribution<std::size_t> word(0, std::size(kWords) - 1);
  std::uniform_int_distribution<int> words(2, 12);
  const auto phrase = [&] {
    std::string text;
    for (int i = words(random); i > 0; --i) text.append(kWords[word(random)]).append(" ");
    return text;
  };
  std::string out;
  // Stops one short of kEvents, at 99,999 chunks, to leave room for the closing one below.
  for (std::size_t i = 0; i + 1 < kEvents; ++i) {
    const auto completion = static_cast<std::uint32_t>(i);
    // Of every hundred chunks the first ten are thoughts, the next 89 plain text and the last a
    // function call. Over the loop that makes 10,000 thoughts, 89,000 texts and 999 calls, as the
    // last hundred ends before its call.
    if (i % 100 < 10) {
      add_chunk(out, candidate_chunk(json::array({{{"text", phrase()}, {"thought", true}}}), completion));
    } else if (i % 100 == 99) {
      // The function call arrives whole in one chunk, its arguments an object and not pieces of
      // text, with the signature beside it in the same part.
      add_chunk(out, candidate_chunk(json::array({{{"functionCall",
                                                    {{"name", "write_file"},
                                                     {"args", {{"path", "notes.md"}, {"content", "# Notes\nThe plan."}}}}},
                                                   {"thoughtSignature", std::string(300, 'S')}}}),
                                     completion));
    } else {
      add_chunk(out, candidate_chunk(json::array({{{"text", phrase()}}}), completion));
    }
  }
  auto last = candidate_chunk(json::array({{{"text", "Done."}}}), 900);
  // Added only here, so no earlier chunk carries a finish reason.
  last["candidates"][0]["finishReason"] = "STOP";
  add_chunk(out, last);
  return out;
}

void BM_GeminiStreamEvents(benchmark::State& state) {
  // Made before the timed loop, but again on each call of this function, which the library may
  // make several times while it settles the number of iterations.
  const std::string stream = recorded_stream();
  constexpr std::size_t kChunk = 16 * 1024;  // about what one socket read hands over
  std::size_t events = 0;
  std::size_t items = 0;
  // Decoder, parser and output start empty for each answer, so no iteration depends on the one
  // before.
  for (auto _ : state) {
    platform::http::SseDecoder decoder;
    llm::google::GeminiEventParser parser;
    std::vector<llm::LlmStreamEvent> out;
    // The cuts ignore the event borders, so one can fall inside a chunk's JSON, a character or a
    // CRLF pair, and the decoder has to carry the rest over to the next feed.
    for (std::size_t at = 0; at < stream.size(); at += kChunk) {
      if (!decoder.feed(std::string_view(stream).substr(at, kChunk))) state.SkipWithError("decoder failed");
      while (auto event = decoder.next_event()) {
        parser.on_event(*event, out);
        ++events;
      }
      items += out.size();
      out.clear();
    }
    benchmark::DoNotOptimize(items);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(events));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
  // The rate flag turns the running total into events per second; the counter after it divides the
  // same total by the iterations and gives the size of one stream.
  state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
  state.counters["events_per_stream"] = static_cast<double>(events) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_GeminiStreamEvents)->Unit(benchmark::kMillisecond);

std::vector<llm::ChatMessage> long_history() {
  constexpr std::size_t kImageBytes = 5 * 1024 * 1024;
  std::mt19937 random(3);
  std::string image(kImageBytes, '\0');
  // Filling 5 MiB takes one draw per byte, which is slow but happens outside the timing.
  for (auto& byte : image) byte = static_cast<char>(random());
  std::vector<llm::ChatMessage> history;
  history.push_back({.role = llm::MessageRole::System, .content = std::string(4000, 's')});
  // The system message counts towards the 1,000, so i runs from 0 to 998. As 998 % 5 is 3, the
  // last message is a tool result.
  for (int i = 0; history.size() < 1000; ++i) {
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
        // The id is built from i, so each call in the history has its own, and the tool message of
        // the next pass refers back to it.
        call.tool_calls = std::vector<llm::ToolCall>{
            {.id = std::string("t").append(std::to_string(i)), .name = "read_file", .arguments = R"({"path":"src/a.cpp"})"}};
        history.push_back(std::move(call));
        break;
      }
      case 3: {
        llm::ChatMessage result{.role = llm::MessageRole::Tool, .content = text, .agent_name = "read_file",
                                .tool_call_id = std::string("t").append(std::to_string(i - 1))};
        // The images go on tool results only: 3 and 503 both belong to this case, one near the
        // start and one near the middle. A number outside it, such as 500, would add no image.
        if (i == 3 || i == 503) result.images = {{.data = image, .media_type = "image/png", .file_name = "shot.png"}};
        history.push_back(std::move(result));
        break;
      }
      default: history.push_back(llm::assistant_message(text, "alice")); break;
    }
  }
  return history;
}

void BM_GeminiRequestBody(benchmark::State& state) {
  const auto history = long_history();
  // Thinking and web search are switched on, so the body is built with both options set.
  const llm::google::GoogleProvider provider(
      {.agent_name = "alice", .model = "gemini-2.5-flash", .api_key = "k", .enable_thinking = true, .enable_web_search = true});
  const std::vector<tools::ToolDefinition> tools = {
      {.name = "read_file", .description = "Reads a file.", .parameters = {{"type", "object"}}}};
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto body = provider.request_body(history, tools, {});
    // The body is the same in each iteration, so the last size stands for all of them.
    bytes = body.size();
    benchmark::DoNotOptimize(body);
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
  state.counters["messages"] = static_cast<double>(history.size());
}
BENCHMARK(BM_GeminiRequestBody)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
