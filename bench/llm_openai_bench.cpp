// The two OpenAI event streams through the SSE decoder and their parsers: 100k events each, from
// memory, in pieces about the size of one socket read.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "llm/openai_chat/event_parser.hpp"
#include "llm/openai_responses/event_parser.hpp"
#include "platform/http/sse_decoder.hpp"

namespace {

using namespace zarn;
using nlohmann::json;

// Measures decoding and parsing together: a stream is built once as a single string, then run()
// cuts it into pieces, feeds them to a decoder and passes each decoded event to the parser. Both
// builders write exactly kEvents data blocks. They use the same seed and the same branch pattern,
// so they carry the same phrases in the same order, and the two benchmarks differ in format rather
// than in text.
constexpr std::size_t kEvents = 100'000;

// Draws one to six words, each followed by a space. Both distribution bounds are inclusive, hence
// the size minus one. The non-ASCII words put multi-byte UTF-8 into the stream, which a piece
// boundary may split.
std::string phrase(std::mt19937& random) {
  static constexpr const char* kWords[] = {"the",  "agent", "reads",  "files", "and",     "über",
                                           "代码", "tests", "quickly", "while", "reviews", "naïve"};
  std::uniform_int_distribution<std::size_t> word(0, std::size(kWords) - 1);
  std::uniform_int_distribution<int> words(1, 6);
  std::string text;
  for (int i = words(random); i > 0; --i) text.append(kWords[word(random)]).append(" ");
  return text;
}

void add_data(std::string& out, const json& data, std::string_view name = {}) {
  if (!name.empty()) out.append("event: ").append(name).append("\n");
  // dump() without an indent gives one line with line breaks escaped, so a single data line holds
  // the whole value; the empty line ends the event.
  out.append("data: ").append(data.dump()).append("\n\n");
}

// Reasoning, then text, with a tool call streamed in pieces every few hundred events.
std::string chat_stream() {
  std::mt19937 random(7);
  std::string out;
  const auto delta = [](json piece) {
    return json{{"id", "chatcmpl-1"}, {"object", "chat.completion.chunk"}, {"choices", {{{"index", 0}, {"delta", std::move(piece)}}}}};
  };
  // 99,998 deltas, so that the usage chunk and the end marker below bring the total to 100,000.
  for (std::size_t i = 0; i + 2 < kEvents; ++i) {
    if (i % 400 == 399) {
      // The index cycles through 0 to 7: i = 399 gives 0, 799 gives 1, and 3,599 is back at 0.
      add_data(out, delta({{"tool_calls", {{{"index", (i / 400) % 8}, {"id", "call_1"}, {"function", {{"name", "read_file"}, {"arguments", "{\"path\":"}}}}}}}));
    } else if (i % 10 == 0) {
      add_data(out, delta({{"reasoning_content", phrase(random)}}));
    } else {
      add_data(out, delta({{"content", phrase(random)}}));
    }
  }
  add_data(out, {{"choices", json::array()}, {"usage", {{"prompt_tokens", 2100}, {"completion_tokens", 900}, {"total_tokens", 3000}}}});
  // Written raw because the marker is not JSON: add_data would put it in quotes.
  out.append("data: [DONE]\n\n");
  return out;
}

// Named delta events with a finished function call now and then, then the final document.
std::string responses_stream() {
  std::mt19937 random(7);
  std::string out;
  // 99,999 events here; the completed event after the loop is the last of the 100,000.
  for (std::size_t i = 0; i + 1 < kEvents; ++i) {
    if (i % 400 == 399) {
      add_data(out,
               {{"type", "response.output_item.done"},
                {"item", {{"type", "function_call"}, {"call_id", "call_1"}, {"name", "read_file"}, {"arguments", "{\"path\":\"a\"}"}}}},
               "response.output_item.done");
    } else if (i % 10 == 0) {
      add_data(out, {{"type", "response.reasoning_summary_text.delta"}, {"delta", phrase(random)}},
               "response.reasoning_summary_text.delta");
    } else {
      add_data(out, {{"type", "response.output_text.delta"}, {"delta", phrase(random)}}, "response.output_text.delta");
    }
  }
  add_data(out,
           {{"type", "response.completed"},
            {"response", {{"output", json::array()}, {"usage", {{"input_tokens", 2100}, {"output_tokens", 900}}}}}},
           "response.completed");
  return out;
}

template <class Parser>
void run(benchmark::State& state, const std::string& stream) {
  constexpr std::size_t kChunk = 16 * 1024;
  std::size_t events = 0;
  std::size_t items = 0;
  for (auto _ : state) {
    // New for each iteration, so that no half-read event or parser state carries over from the
    // previous pass.
    platform::http::SseDecoder decoder;
    Parser parser;
    std::vector<llm::LlmStreamEvent> out;
    for (std::size_t at = 0; at < stream.size(); at += kChunk) {
      if (!decoder.feed(std::string_view(stream).substr(at, kChunk))) state.SkipWithError("decoder failed");
      while (auto event = decoder.next_event()) {
        parser.on_event(*event, out);
        ++events;
      }
      items += out.size();
      // Keeps the capacity, so later pieces seldom pay for growing the vector.
      out.clear();
    }
    benchmark::DoNotOptimize(items);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(events));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
  state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}

void BM_OpenAiChatStreamEvents(benchmark::State& state) {
  // Static because the library may call this function several times while it settles the iteration
  // count.
  static const std::string stream = chat_stream();
  run<llm::openai_chat::OpenAiChatEventParser>(state, stream);
}
BENCHMARK(BM_OpenAiChatStreamEvents)->Unit(benchmark::kMillisecond);

void BM_OpenAiResponsesStreamEvents(benchmark::State& state) {
  static const std::string stream = responses_stream();
  run<llm::openai_responses::OpenAiResponsesEventParser>(state, stream);
}
BENCHMARK(BM_OpenAiResponsesStreamEvents)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
