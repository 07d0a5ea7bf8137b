// Parsing and reading a settings-shaped document of about 1 MB: many [[agents]] tables with
// strings, integers, arrays, inline tables, sub-tables and comments.
#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/toml/reader.hpp"

namespace zarn::platform::toml {
namespace {

// Times the TOML parser on a generated document, first alone and then together with filling these
// structs, so the difference between the two figures is the cost of reading. Each struct has a
// toml_reader overload that ties its keys to its members, and the structs nest: Settings holds
// agents, and an agent may hold a Sampling. Both benchmarks share one text, built on first use.
struct Sampling {
  std::optional<double> temperature;
  std::optional<std::uint32_t> max_tokens;
  std::optional<std::vector<std::string>> stop_sequences;
};

struct Agent {
  std::string name;
  std::string display_name;
  std::string provider;
  std::string model;
  std::string color;
  std::optional<std::string> system_prompt;
  bool tools = true;
  std::vector<std::string> tags;
  std::map<std::string, std::string> headers;
  std::optional<Sampling> sampling;
  std::uint64_t budget = 0;
};

struct Settings {
  std::vector<Agent> agents;
};

// The argument is only a tag that selects the overload. Its template argument lets
// argument-dependent lookup find the function in this namespace, so it has to stay beside the
// struct. The reader is built once and returned by reference.
const RecordReader<Sampling>& toml_reader(std::type_identity<Sampling>) {
  static const auto reader = RecordReader<Sampling>("SamplingConfig")
                                 .field("temperature", &Sampling::temperature)
                                 .field("max_tokens", &Sampling::max_tokens)
                                 .field("stop_sequences", &Sampling::stop_sequences);
  return reader;
}

// The defaulted marker is on the plain members whose initial value can stand: tools starts true,
// budget 0, tags and headers empty. The optional members go without it, as do the five strings
// from name to color.
const RecordReader<Agent>& toml_reader(std::type_identity<Agent>) {
  static const auto reader = RecordReader<Agent>("AgentConfig")
                                 .field("name", &Agent::name)
                                 .field("display_name", &Agent::display_name)
                                 .field("provider", &Agent::provider)
                                 .field("model", &Agent::model)
                                 .field("color", &Agent::color)
                                 .field("system_prompt", &Agent::system_prompt)
                                 .field("tools", &Agent::tools, defaulted)
                                 .field("tags", &Agent::tags, defaulted)
                                 .field("headers", &Agent::headers, defaulted)
                                 .field("sampling", &Agent::sampling)
                                 .field("budget", &Agent::budget, defaulted);
  return reader;
}

const RecordReader<Settings>& toml_reader(std::type_identity<Settings>) {
  static const auto reader = RecordReader<Settings>("ProjectConfig").field("agents", &Settings::agents, defaulted);
  return reader;
}

// Appends whole agents until the target is reached, so the text ends on a complete table and
// overshoots by less than one agent.
std::string settings_document(std::size_t target_bytes) {
  std::string text = "# Generated project settings\n[settings]\napproval_mode = \"auto-edit\"\n\n";
  for (std::size_t i = 0; text.size() < target_bytes; ++i) {
    const std::string n = std::to_string(i);
    text += "# agent number " + n + ", reviewed by the team\n";
    text += "[[agents]]\n";
    text += "name = \"agent_" + n + "\"\n";
    text += "display_name = \"Agent Nummer " + n + " (\xC3\xA9quipe)\"\n";
    text += "provider = 'openai'\n";
    text += "model = \"gpt-4.1-mini\"\n";
    text += "color = \"cyan\"   # shown in the transcript\n";
    // After C++ unescaping the TOML holds a multi-line string with \"sources\" inside, so the
    // parser has to handle escapes as well as line breaks.
    text += "system_prompt = \"\"\"\nYou are agent " + n + ".\nAnswer briefly and cite \\\"sources\\\".\"\"\"\n";
    text += "tools = " + std::string(i % 2 ? "true" : "false") + "\n";
    text += "tags = [\"review\", \"code\", \"team-" + n + "\"]\n";
    // The number is quoted because headers maps strings to strings.
    text += "headers = { X-Trace = \"on\", X-Agent = \"" + n + "\" }\n";
    // Varies the integers from agent to agent: agent 2 gets 1,015,838.
    text += "budget = " + std::to_string(1'000'000 + i * 7919) + "\n";
    // Has to follow the agent's own keys: a key written after this header would belong to the
    // sampling table. The header attaches to the latest [[agents]] entry.
    text += "\n[agents.sampling]\n";
    text += "temperature = 0.7\n";
    // The underscore is a TOML digit separator; the value is 4096.
    text += "max_tokens = 4_096\n";
    // An array may span lines and hold comments and a trailing comma, which an inline table in
    // TOML 1.0 may not.
    text += "stop_sequences = [\n  \"END\",  # hard stop\n  \"STOP\",\n]\n\n";
  }
  return text;
}

const std::string& document_text() {
  static const std::string text = settings_document(1 << 20);
  return text;
}

void BM_Parse(benchmark::State& state) {
  const std::string& text = document_text();
  for (auto _ : state) {
    auto document = parse(text);
    if (!document) state.SkipWithError(document.error().message().c_str());
    // Keeps the result alive for the optimiser; its destruction at the end of the body is timed
    // too.
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

void BM_ParseAndRead(benchmark::State& state) {
  const std::string& text = document_text();
  for (auto _ : state) {
    auto settings = parse_and_read<Settings>(text);
    if (!settings) state.SkipWithError(settings.error().message().c_str());
    benchmark::DoNotOptimize(settings);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseAndRead)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zarn::platform::toml

BENCHMARK_MAIN();
