// The two passes of compaction over a long conversation: the transcript sent for the summary and
// the search for activations and whispers to carry over.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/compact/compact.hpp"

namespace {

using zarn::llm::ChatMessage;
using zarn::llm::MessageRole;

// Rounds of a user line, an answer activating a skill or reading a file, its result and a closing
// answer; every tenth round whispered; contents from short to well past the 2,000-byte cut.
std::vector<ChatMessage> conversation(std::size_t count) {
  std::vector<ChatMessage> messages;
  messages.reserve(count);
  // Each pass adds one round of four messages, so 10,000 messages take 2,500 rounds, numbered 0 to
  // 2,499.
  for (std::size_t i = 0; messages.size() < count; ++i) {
    const std::string id = "call_" + std::to_string(i);
    // Every third round activates a skill. The names come from i % 50, and since 3 and 50 share no
    // factor, all 50 names turn up, each 16 or 17 times over 2,500 rounds. A search for
    // activations therefore meets many repeats of the same skill.
    const bool activation = i % 3 == 0;
    std::vector<ChatMessage> round = {
        ChatMessage{.role = MessageRole::User, .content = "Please look at part " + std::to_string(i) + " of the plan."},
        ChatMessage{.role = MessageRole::Assistant,
                    .content = std::string(40 + i % 300, 'a'),
                    .agent_name = "alice",
                    .tool_calls = std::vector<zarn::llm::ToolCall>{
                        {.id = id,
                         .name = activation ? "activate_skill" : "read_file",
                         .arguments = activation ? R"({"name":"skill-)" + std::to_string(i % 50) + "\"}"
                                                 : R"({"path":"src/main.cpp"})"}}},
        ChatMessage{.role = MessageRole::Tool,
                    .content = activation ? "<skill_content name=\"skill-" + std::to_string(i % 50) + "\">\n" +
                                                std::string(1500 + i % 1500, 's')
                                          : std::string(3000, 'r'),
                    .agent_name = activation ? "activate_skill" : "read_file",
                    .tool_call_id = id},
        ChatMessage{.role = MessageRole::Assistant, .content = std::string(200, 'd'), .agent_name = "bob"},
    };
    for (ChatMessage& message : round) {
      // The whole round is whispered, with its call and tool result, not just one line of it:
      // rounds 9, 19, 29 and so on.
      if (i % 10 == 9) message.whisper_targets = std::vector<std::string>{"bob"};
      // The check cuts the last round short when count is not a multiple of four. With a count of
      // 10, two rounds give 8 messages and the third gives its first two, so it ends on a call
      // without its result.
      if (messages.size() < count) messages.push_back(std::move(message));
    }
  }
  return messages;
}

void BM_BuildTranscript(benchmark::State& state) {
  // Built before the loop, so the cost of making the messages stays out of the timing.
  const auto messages = conversation(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::string transcript = zarn::core::compact::build_transcript(messages);
    benchmark::DoNotOptimize(transcript);
  }
  // Counts messages, not transcripts, so the report shows messages per second.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildTranscript)->Arg(10'000)->Unit(benchmark::kMillisecond);

void BM_CarrySkillActivations(benchmark::State& state) {
  const auto messages = conversation(static_cast<std::size_t>(state.range(0)));
  // The newest 3 rounds are kept, as by default.
  const std::span<const ChatMessage> all(messages);
  // Three rounds of four messages. With 10,000 messages the split is 9,988 older and 12 kept. The
  // conversation must hold at least 12, because the subtraction below is unsigned. The kept tail
  // is rounds 2,497 to 2,499, and the last of these is both an activation and a whispered round.
  const std::size_t kept = 12;
  for (auto _ : state) {
    // The spans only view the messages, so the vector has to outlive the loop. carry_over runs in
    // full here; only its activations are held on to.
    auto carried = zarn::core::compact::carry_over(all.first(all.size() - kept), all.last(kept)).activations;
    benchmark::DoNotOptimize(carried);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CarrySkillActivations)->Arg(10'000)->Unit(benchmark::kMillisecond);

void BM_CarryOverWithWhispers(benchmark::State& state) {
  const auto messages = conversation(static_cast<std::size_t>(state.range(0)));
  const std::span<const ChatMessage> all(messages);
  const std::size_t kept = 12;
  for (auto _ : state) {
    // The same split and call as in the benchmark above, but the whole result is kept until the
    // end of the iteration.
    auto carried = zarn::core::compact::carry_over(all.first(all.size() - kept), all.last(kept));
    benchmark::DoNotOptimize(carried);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CarryOverWithWhispers)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
