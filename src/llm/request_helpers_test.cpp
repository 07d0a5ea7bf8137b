#include "llm/request_helpers.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "llm/provider.hpp"
#include "platform/json/json.hpp"

namespace zarn::llm {
namespace {

using Turns = std::vector<PendingTurn>;

TEST(MergeSameRoleTurns, JoinsOnlyRunsOfByteEqualRoles) {
  EXPECT_EQ(merge_same_role_turns({{"user", "a"}, {"user", "b"}, {"assistant", "c"}, {"user", "d"}}),
            (Turns{{"user", "a\n\nb"}, {"assistant", "c"}, {"user", "d"}}));
  EXPECT_EQ(merge_same_role_turns({{"user", "a"}, {"User", "b"}}), (Turns{{"user", "a"}, {"User", "b"}}));
  EXPECT_EQ(merge_same_role_turns({{"user", ""}, {"user", ""}, {"user", "x"}}), (Turns{{"user", "\n\n\n\nx"}}));
  EXPECT_TRUE(merge_same_role_turns({}).empty());
}

TEST(FlushPendingTurns, AppendsMergedRoleContentObjectsAndEmptiesThePending) {
  std::vector<nlohmann::json> out;
  Turns pending;
  flush_pending_turns(pending, out);
  EXPECT_TRUE(out.empty());

  out.push_back({{"role", "system"}, {"content", "s"}});
  pending = {{"user", "a"}, {"user", "b"}, {"assistant", "c"}};
  flush_pending_turns(pending, out);
  EXPECT_TRUE(pending.empty());
  EXPECT_EQ(platform::json::dump_json(nlohmann::json(out)),
            R"([{"content":"s","role":"system"},{"content":"a\n\nb","role":"user"},)"
            R"({"content":"c","role":"assistant"}])");
}

TEST(Base64, StandardAlphabetWithPadding) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00\x80", 4), "//4AgA=="}, {"\xfb\xff", "+/8="},
  };
  for (const auto& [bytes, encoded] : cases) EXPECT_EQ(base64_encode(bytes), encoded) << encoded;
}

TEST(LlmError, DisplayTexts) {
  EXPECT_EQ(LlmError::api("400 Bad Request: bad").message(), "API error: 400 Bad Request: bad");
  EXPECT_EQ(LlmError::auth("401 Unauthorized: no").message(), "authentication error: 401 Unauthorized: no");
  const auto network = LlmError::network(platform::http::HttpError(platform::http::ErrorKind::Connect, "refused"));
  EXPECT_EQ(network.message(), "network error: refused");
  EXPECT_EQ(network.kind(), LlmError::Kind::Network);
  ASSERT_TRUE(network.http_error().has_value());
  EXPECT_EQ(network.http_error()->kind(), platform::http::ErrorKind::Connect);
}

TEST(LlmStreamEvent, KindsComeInTheirFixedOrder) {
  EXPECT_EQ(LlmStreamEvent(stream::TextDelta{}).index(), 0u);
  EXPECT_EQ(LlmStreamEvent(stream::ToolCall{}).index(), 1u);
  EXPECT_EQ(LlmStreamEvent(stream::ThinkingDelta{}).index(), 2u);
  EXPECT_EQ(LlmStreamEvent(stream::ThinkingBlock{}).index(), 3u);
  EXPECT_EQ(LlmStreamEvent(stream::ServerToolStarted{}).index(), 4u);
  EXPECT_EQ(LlmStreamEvent(stream::ServerToolUse{}).index(), 5u);
  EXPECT_EQ(LlmStreamEvent(stream::RawContentBlock{}).index(), 6u);
  EXPECT_EQ(LlmStreamEvent(stream::Refusal{}).index(), 7u);
  EXPECT_EQ(LlmStreamEvent(stream::Usage{}).index(), 8u);
  EXPECT_EQ(LlmStreamEvent(stream::Error{}).index(), 9u);
}

}  // namespace
}  // namespace zarn::llm
