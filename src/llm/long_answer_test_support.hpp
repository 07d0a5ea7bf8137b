/*
 * Builds a fixed six-message conversation and the tool definition that goes with it. The same
 * input must give the same bytes on every run, so times, texts and image bytes are all computed
 * from constants; changing one changes the bytes written from it. The tool call, its raw block and
 * the tool result are tied together by the id "t1".
 */
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "llm/message.hpp"
#include "tools/definition.hpp"

// A conversation whose request bodies and session file are kept as bytes under testdata/: a long
// answer held as the provider's blocks, a screenshot in a tool result, other agents, thinking.
namespace zarn::llm::test {

// `size` bytes of `seed` and the characters a writer must escape or replace.
inline std::string long_text(std::string_view seed, std::size_t size) {
  // Whole rounds are appended, then cut to size bytes. A round is the seed plus 28 bytes, so "The
  // answer" gives 38, and 6000 bytes hold 157 rounds and 34 bytes more. Another seed or size may
  // cut through a character.
  std::string out;
  while (out.size() < size) out.append(seed).append(" \"q\" \\ \n\t日本 ü 😀 ").append(1, '\x01').append(" \x7f ");
  out.resize(size);
  return out;
}

inline std::vector<ChatMessage> long_answer_with_image() {
  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1746518400));
  std::vector<ChatMessage> history;
  const auto add = [&](ChatMessage message) {
    // The size is read before the push, so the first message gets the base time and each later one
    // a second more.
    message.created_at = at + std::chrono::seconds(history.size());
    history.push_back(std::move(message));
  };
  add({.role = MessageRole::System, .content = "You are alice. ünïcode 日本"});
  add({.role = MessageRole::User, .content = long_text("Look at the screenshot", 3000)});
  add(assistant_message(long_text("bob thinks", 500), "bob"));

  const std::string answer = long_text("The answer", 6000) + " bad \xff byte";
  ChatMessage own = assistant_message(answer, "alice");
  own.tool_calls = std::vector<ToolCall>{{.id = "t1", .name = "read_file", .arguments = R"({"path":"shot.png"})"}};
  own.thinking_blocks = {Thinking{long_text("hmm", 300), std::string(200, 'S')}};
  // Blocks 1 and 2 carry no "text" of their own; the ranges below point into own.content instead.
  // They must cover it without a gap: 0 to 4000, then 4000 to the end at 6011.
  own.raw_content_blocks = RawBlocks(
      {nlohmann::json{{"type", "thinking"}, {"thinking", "hmm"}, {"signature", "S"}}, nlohmann::json{{"type", "text"}},
       nlohmann::json{{"type", "text"}, {"citations", nlohmann::json::array()}},
       nlohmann::json{{"type", "tool_use"}, {"id", "t1"}, {"name", "read_file"}, {"input", {{"path", "shot.png"}}}}},
      {{.block = 1, .offset = 0, .size = 4000}, {.block = 2, .offset = 4000, .size = answer.size() - 4000}},
      own.content);
  add(std::move(own));

  std::string image(2000, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + 3);
  ChatMessage result{.role = MessageRole::Tool, .content = long_text("Read shot.png", 400), .agent_name = "read_file",
                     .tool_call_id = "t1"};
  result.images = {{.data = image, .media_type = "image/png", .file_name = "shot.png"}};
  add(std::move(result));
  add({.role = MessageRole::User, .content = long_text("And now", 200)});
  return history;
}

inline std::vector<tools::ToolDefinition> long_answer_tools() {
  return {{.name = "read_file", .description = "read a file", .parameters = nlohmann::json{{"type", "object"}}}};
}

}  // namespace zarn::llm::test
