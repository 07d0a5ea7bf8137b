/*
 * Checks ChatMessage as a value: which parts start absent, that a list which is present but empty
 * stays present, and that later edits of a source leave its copy alone.
 */
#include "llm/message.hpp"

#include <gtest/gtest.h>

#include "llm/message_test_support.hpp"

namespace zarn::llm {
namespace {

TEST(ChatMessage, AssistantMessageLeavesOptionalPartsAbsent) {
  // created_at comes from its default member initializer inside the call, so it must lie between
  // this reading and the one in the last check.
  const auto before = std::chrono::system_clock::now();
  const auto message = assistant_message("", "alice");
  EXPECT_EQ(message.role, MessageRole::Assistant);
  EXPECT_EQ(message.content, "");
  EXPECT_EQ(message.agent_name, "alice");
  EXPECT_FALSE(message.tool_calls.has_value());
  EXPECT_FALSE(message.usage.has_value());
  EXPECT_FALSE(message.whisper_targets.has_value());
  EXPECT_TRUE(message.thinking_blocks.empty());
  EXPECT_TRUE(message.raw_content_blocks.empty());
  EXPECT_GE(message.created_at, before);
  EXPECT_LE(message.created_at, std::chrono::system_clock::now());
}

TEST(ChatMessage, WhisperTargetsAreReplacedAndAnEmptyListIsStillPresent) {
  auto message = with_whisper_targets(ChatMessage{.content = "psst"}, {"bob", "carol"});
  message = with_whisper_targets(std::move(message), {"dave"});
  EXPECT_EQ(message.whisper_targets, std::vector<std::string>{"dave"});
  // An empty list must not turn into an absent one: dave is gone, yet the optional still holds a
  // value.
  message = with_whisper_targets(std::move(message), {});
  ASSERT_TRUE(message.whisper_targets.has_value());
  EXPECT_TRUE(message.whisper_targets->empty());
}

TEST(ChatMessage, CopyKeepsEveryPartIncludingAnEmptyToolCallList) {
  auto original = assistant_message("x", "alice");
  original.tool_calls.emplace();
  original.thinking_blocks = {Thinking{"why", "sig"}, RedactedThinking{"opaque"}};
  original.raw_content_blocks = {nlohmann::json{{"type", "text"}, {"text", "x"}}};
  // The explicit length 2 keeps the leading zero byte, at which a plain C string would end.
  original.images = {{.data = std::string("\0\x01", 2), .media_type = "image/png", .file_name = std::nullopt}};
  const ChatMessage copy = original;
  ASSERT_TRUE(copy.tool_calls.has_value());
  EXPECT_TRUE(copy.tool_calls->empty());
  EXPECT_EQ(copy, original);
  // The blocks may be shared up to this write, so it must detach the original and leave the copy
  // reading "x".
  original.raw_content_blocks[0]["text"] = "changed";
  EXPECT_EQ(copy.raw_content_blocks.items()[0]["text"], "x");
}

TEST(ChatMessage, RoleWords) {
  EXPECT_EQ(role_word(MessageRole::System), "system");
  EXPECT_EQ(role_word(MessageRole::User), "user");
  EXPECT_EQ(role_word(MessageRole::Assistant), "assistant");
  EXPECT_EQ(role_word(MessageRole::Tool), "tool");
}

}  // namespace
}  // namespace zarn::llm
