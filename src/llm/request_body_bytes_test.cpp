/*
 * Writes one conversation, with its tools and sampling settings, through the request writers of
 * the supported providers and compares each body with a file of expected bytes. The inputs are
 * built once and shared, so the bodies differ by writer and options alone. A mismatch names its
 * file and the loop goes on to the next.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "llm/anthropic/request.hpp"
#include "llm/google/request.hpp"
#include "llm/long_answer_test_support.hpp"
#include "llm/openai_chat/request.hpp"
#include "llm/openai_responses/request.hpp"

namespace zarn::llm {
namespace {

std::string fixture(const std::string& name) {
  // Binary mode keeps line endings from being translated, which a comparison byte for byte depends
  // on. If the file cannot be opened, the expectation fails with its name and the returned text is
  // empty.
  std::ifstream in(std::string(ZARN_SOURCE_DIR) + "/src/llm/testdata/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Every provider's body of one conversation, against the bytes kept from before the body writer
// was our own: a body must not change by a byte when its writing does.
TEST(RequestBodyBytes, ALongAnswerWithAnImageIsWrittenAsItAlwaysWas) {
  const auto history = test::long_answer_with_image();
  const auto tools = test::long_answer_tools();
  config::SamplingConfig sampling{};
  sampling.temperature = 0.5;
  sampling.max_tokens = 4096;
  sampling.stop_sequences = std::vector<std::string>{"END"};
  const OpenAiRequestOptions openai{.model = "gpt-5.4", .agent_name = "alice", .enable_thinking = true};
  const struct {
    std::string name;
    std::string body;
  } cases[] = {
      {"anthropic_body.json",
       anthropic::write_anthropic_body({.model = "claude-opus-4-6", .agent_name = "alice", .enable_web_search = true},
                                       history, tools, sampling, {{"model", "claude-opus-4-6"}})},
      {"openai_chat_body.json", openai_chat::write_openai_chat_body(openai, history, tools, sampling)},
      {"openai_responses_body.json", openai_responses::write_openai_responses_body(openai, history, tools, sampling)},
      {"gemini_body.json",
       google::write_gemini_body({.model = "gemini-2.5-flash", .agent_name = "alice", .enable_thinking = true},
                                 history, tools, sampling)},
      {"gemini_v1_body.json",
       google::write_gemini_body({.model = "gemini-2.5-flash", .agent_name = "alice", .base_has_v1beta = false},
                                 history, tools, sampling)},
  };
  for (const auto& c : cases) {
    // Compared inside EXPECT_TRUE, so a failure prints the file name and not two long bodies.
    EXPECT_TRUE(c.body == fixture(c.name)) << c.name << " differs from the kept bytes";
  }
}

}  // namespace
}  // namespace zarn::llm
