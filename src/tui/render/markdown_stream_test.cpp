#include "tui/render/markdown_stream.hpp"

#include <gtest/gtest.h>

namespace zarn::tui::render {
namespace {

std::vector<std::string> texts(const std::vector<StyledLine>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) out.push_back(line.text());
  return out;
}

TEST(MarkdownStream, HandsOutEachLineOnceAsItCompletes) {
  MarkdownStream stream;
  stream.push_delta("Hel");
  EXPECT_FALSE(stream.has_newline());
  EXPECT_TRUE(stream.commit_complete_lines().empty());
  stream.push_delta("lo\nwor");
  EXPECT_TRUE(stream.has_newline());
  EXPECT_EQ(texts(stream.commit_complete_lines()), std::vector<std::string>{"Hello"});
  EXPECT_FALSE(stream.has_newline());
  stream.push_delta("ld\r\n\nlast");
  EXPECT_EQ(texts(stream.commit_complete_lines()), (std::vector<std::string>{"world", ""}));
  EXPECT_TRUE(stream.commit_complete_lines().empty());
  EXPECT_EQ(texts(stream.finalize()), std::vector<std::string>{"last"});
  EXPECT_TRUE(stream.text().empty());
  EXPECT_TRUE(stream.finalize().empty());
}

StyledLine plain(std::string text) {
  StyledLine line;
  line.push(std::move(text));
  return line;
}

TEST(StreamQueue, DrainsInOrder) {
  std::deque<QueuedLine> queue;
  const auto now = platform::runtime::MonoTime{};
  enqueue_lines(queue, {plain("a"), plain("b")}, now);
  enqueue_lines(queue, {plain("c")}, now);
  EXPECT_EQ(texts(drain_all(queue)), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(queue.empty());
  EXPECT_TRUE(drain_all(queue).empty());
}

}  // namespace
}  // namespace zarn::tui::render
