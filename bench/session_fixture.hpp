#pragma once

// The conversation of a long meeting, shared by the session benchmarks: about 3 KB of TOML per
// message, so 2,000 messages make a session file of about 6 MB.

#include <cstddef>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "llm/message.hpp"

namespace bench {

namespace llm = zarn::llm;

// Messages shaped like a meeting's: user turns, answers with thinking and tool calls, tool
// results carrying file contents with quotes, backslashes and line breaks.
inline std::vector<llm::ChatMessage> meeting(std::size_t count) {
  static constexpr const char* kWords[] = {"the", "agent", "reads", "\"files\"", "and", "über", "代码",
                                           "tests", "C:\\path", "while", "reviews", "naïve", "x = 1;\n"};
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> word(0, std::size(kWords) - 1);
  const auto text = [&](std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) out.append(kWords[word(random)]).append(" ");
    return out;
  };
  std::vector<llm::ChatMessage> history;
  for (std::size_t i = 0; i < count; ++i) {
    switch (i % 4) {
      case 0:
        history.push_back({.role = llm::MessageRole::User, .content = text(400)});
        break;
      case 1: {
        auto call = llm::assistant_message(text(600), i % 8 == 1 ? "alice" : "bob");
        call.tool_calls = std::vector<llm::ToolCall>{
            {.id = "t" + std::to_string(i), .name = "read_file", .arguments = R"({"path":"src/a.cpp"})"}};
        call.thinking_blocks.emplace_back(llm::Thinking{text(500), std::string(200, 'S')});
        call.usage = llm::TokenUsage{1200, 300, 1500};
        history.push_back(std::move(call));
        break;
      }
      case 2:
        history.push_back({.role = llm::MessageRole::Tool, .content = text(8000), .agent_name = "read_file",
                           .tool_call_id = "t" + std::to_string(i - 1)});
        break;
      default:
        history.push_back(llm::assistant_message(text(1500), "alice"));
        break;
    }
  }
  return history;
}

}  // namespace bench
