// SSE decoding throughput on a stream shaped like an LLM answer: many small delta events.

#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "platform/http/sse_decoder.hpp"

namespace {

using zarn::platform::http::SseDecoder;

std::string make_stream(std::size_t target_bytes) {
  // Some words hold characters of two or three bytes, so a cut at a fixed size can fall inside
  // one. None needs JSON escaping, which is why they can be pasted into the data as they are.
  static constexpr const char* kWords[] = {"the",   "model",  "streams", "tokens", "quickly", "while",
                                           "agents", "debate", "über",    "naïve",  "design",  "日本語",
                                           "code",  "review", "with",    "care",   "and",     "tests"};
  // A fixed seed, so that runs of the same build decode the same bytes.
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> word(0, std::size(kWords) - 1);
  std::uniform_int_distribution<int> words_per_delta(3, 30);
  std::string out =
      "event: message_start\n"
      "data: {\"type\":\"message_start\",\"message\":{\"id\":\"msg_01\",\"model\":\"m\",\"usage\":"
      "{\"input_tokens\":1200,\"output_tokens\":1}}}\n\n"
      "event: content_block_start\n"
      "data: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n";
  int n = 0;
  // The size is checked before each delta, so the stream ends a little past the target, by at most
  // one delta, a ping and the closing event.
  while (out.size() < target_bytes) {
    std::string text;
    for (int i = words_per_delta(random); i > 0; --i) text.append(kWords[word(random)]).append(" ");
    out.append("event: content_block_delta\n"
               "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"");
    out.append(text).append("\"}}\n\n");
    if (++n % 50 == 0) out.append("event: ping\ndata: {\"type\": \"ping\"}\n\n");
  }
  out.append("event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n");
  return out;
}

void BM_SseDecodeLlmStream(benchmark::State& state) {
  // Static, so the stream is made once and shared by all chunk sizes and by repeated calls of this
  // function.
  static const std::string stream = make_stream(8 * 1024 * 1024);
  const auto chunk = static_cast<std::size_t>(state.range(0));
  std::size_t events = 0;
  for (auto _ : state) {
    // Each iteration decodes the stream from its start, so it needs a decoder with nothing left
    // over from the last one.
    SseDecoder decoder;
    // substr shortens the last chunk to what is left. The stream is slightly over 8 MiB, so chunks
    // of 4,096 bytes make 2,049 feeds.
    for (std::size_t pos = 0; pos < stream.size(); pos += chunk) {
      if (!decoder.feed(std::string_view(stream).substr(pos, chunk))) state.SkipWithError("decode failed");
      // One chunk can complete several events or none, so the queue is drained after each feed.
      while (auto event = decoder.next_event()) {
        benchmark::DoNotOptimize(event->data.data());
        ++events;
      }
    }
    (void)decoder.finish();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
  // The events add up over all iterations, and the rate flag divides them by the elapsed time.
  state.counters["events/s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SseDecodeLlmStream)->Arg(4096)->Arg(8192)->Arg(16384)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
