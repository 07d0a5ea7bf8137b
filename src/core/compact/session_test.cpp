/*
 * Runs compaction end to end against a loopback HTTP server and a temporary directory, with a real
 * provider in between. Each test sets up a canned reply and a conversation in the fixture, calls
 * run, then checks the notices, the requests the server received, the fixture's conversation and
 * usage, and in some tests the files on disk. The server must be started before the provider is
 * built from its URL, and both must be in place before run.
 */
#include "core/compact/session.hpp"

#include <gtest/gtest.h>

#include <optional>

#include <nlohmann/json.hpp>

#include "core/persistence/session_reader.hpp"
#include "core/persistence/store_test_support.hpp"
#include "llm/anthropic/provider.hpp"
#include "support/loopback_server.hpp"
#include "support/streaming.hpp"
#include "support/temp_dir.hpp"

namespace zarn::core::compact {
namespace {

namespace stdfs = std::filesystem;
using llm::ChatMessage;
using llm::MessageRole;
using nlohmann::json;

struct Notice {
  NoticeKind kind;
  std::string text;
  bool operator==(const Notice&) const = default;
};

// Builds one complete streamed reply, from message_start to message_stop, with a
// content_block_delta event for each entry. Passing several entries makes the summary arrive in
// pieces, so the provider has to join them: "Alice answered " and "question 1." become one
// sentence.
std::string answer_stream(const std::vector<std::string>& deltas) {
  std::string out = test::sse_event(R"({"type":"message_start","message":{"id":"m1","usage":{"input_tokens":9,"output_tokens":1}}})",
                                    "message_start");
  out += test::sse_event(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
                         "content_block_start");
  for (const std::string& delta : deltas) {
    // Built as a json object rather than a raw string so that dump() escapes the line breaks some
    // tests put in a delta; an unescaped one would be invalid JSON.
    out += test::sse_event(json{{"type", "content_block_delta"}, {"index", 0},
                                {"delta", {{"type", "text_delta"}, {"text", delta}}}}
                               .dump(),
                           "content_block_delta");
  }
  out += test::sse_event(R"({"type":"content_block_stop","index":0})", "content_block_stop");
  out += test::sse_event(R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":5}})",
                         "message_delta");
  out += test::sse_event(R"({"type":"message_stop"})", "message_stop");
  return out;
}

ChatMessage user(std::string text) { return ChatMessage{.role = MessageRole::User, .content = std::move(text)}; }

// `rounds` rounds of a user line and alice's answer.
std::vector<ChatMessage> conversation_of(int rounds) {
  // Each round adds two messages, so 4 rounds give 8, with round 1 at indexes 0 and 1. The number
  // in each text makes every message distinct, so comparisons notice a dropped or reordered one.
  std::vector<ChatMessage> messages;
  for (int r = 1; r <= rounds; ++r) {
    messages.push_back(user("question " + std::to_string(r)));
    messages.push_back(llm::assistant_message("answer " + std::to_string(r), "alice"));
  }
  return messages;
}

class CompactSessionTest : public ::testing::Test {
 protected:
  // Routes the reply, starts the server and then points the provider at it. A failed ASSERT here
  // returns from this helper only; the calling test goes on running.
  void serve(const std::vector<std::string>& deltas) {
    server_.post("/v1/messages", test::stream_chunks(server_, {answer_stream(deltas)}));
    ASSERT_TRUE(server_.start());
    use_server();
  }

  // Separate from serve so that a test with its own handler can start the server itself and then
  // call this. Indexing agents_ creates the "alice" entry, the only agent the fixture registers.
  void use_server() {
    provider_ = std::make_shared<const llm::anthropic::AnthropicProvider>(llm::anthropic::AnthropicProviderOptions{
        .messages = {.agent_name = "alice", .model = "claude-sonnet-4-6", .api_key = "sk-test"},
        .base_url = server_.url("/")});
    agents_["alice"].provider_client = provider_;
  }

  // The record refers to the fixture's own conversation, usage, settings and flag, so whatever
  // compaction changes shows up directly in those members. Only the session identity is a fresh
  // value.
  CompactionSession record() {
    return CompactionSession{.agents = agents_,
                             .conversation = conversation_,
                             .usage_by_agent = usage_,
                             .session = {.sessions_dir = sessions_dir(),
                                         .session_id = "5c0e9a1b",
                                         .agents = {"alice"},
                                         .cwd = dir_.path(),
                                         .created_at = persistence::Timestamp(std::chrono::seconds(1'700'000'000))},
                             .settings = settings_,
                             .auto_compact_requested = auto_requested_,
                             .save_compacted = [this] { save(); }};
  }

  // What the meeting's saver writes, here in one call.
  void save() {
    // Reads conversation_ and usage_ when called, so what lands on disk shows whether compaction
    // swapped and cleared them before saving.
    persistence::save_session({.sessions_dir = sessions_dir(), .session_id = "5c0e9a1b", .agents = {"alice"},
                               .cwd = dir_.path(), .conversation = conversation_,
                               .created_at = persistence::Timestamp(std::chrono::seconds(1'700'000'000)),
                               .usage_by_agent = &usage_});
  }

  // Runs compaction, collecting its notices; a notice numbered `fail_at` (from 0) fails to write,
  // and the failure is handed back as a terminal's failed write would be.
  std::expected<void, std::string> run(std::string_view agent, int fail_at = -1) {
    CompactionSession session = record();
    std::optional<std::string> failure;
    const bool shown = compact_session_with(session, agent, [&](NoticeKind kind, std::string_view text) {
      // The count of notices already collected is the number of the incoming one: with fail_at 0
      // the first notice is refused and not stored. The default -1 never matches, since a size is
      // not negative.
      if (static_cast<int>(notices_.size()) == fail_at) {
        failure = "terminal gone";
        return false;
      }
      notices_.push_back({kind, std::string(text)});
      return true;
    });
    // An error is returned only for a refused notice. A compaction that failed but reported it
    // still gives a value, so tests must look in notices_ for that outcome.
    if (!shown && failure) return std::unexpected(*failure);
    return {};
  }

  stdfs::path sessions_dir() const { return dir_.path() / ".zarn" / "sessions"; }

  std::vector<stdfs::path> backups() const {
    std::vector<stdfs::path> found;
    std::error_code error;
    // With the error_code overload a sessions directory that doesn't exist yields an empty range
    // instead of throwing, which the tests that expect no backup can rely on.
    for (const auto& entry : stdfs::directory_iterator(sessions_dir(), error)) {
      if (entry.path().filename().string().find(".pre-compact.") != std::string::npos) found.push_back(entry.path());
    }
    return found;
  }

  test::TempDir dir_;
  test::LoopbackServer server_;
  std::shared_ptr<const llm::anthropic::AnthropicProvider> provider_;
  std::map<std::string, agent::Agent, std::less<>> agents_;
  std::vector<ChatMessage> conversation_;
  // Sums to 160 tokens, the total expected in the backup; a cleared map gives 0 in the saved
  // session.
  persistence::UsageByAgent usage_ = {{"alice", {120, 40}}};
  config::Settings settings_;  // compact_keep_rounds 3
  // Starts true so that a test can tell a cleared flag from an untouched one.
  bool auto_requested_ = true;
  std::vector<Notice> notices_;
};

// With 4 rounds and 3 kept, one round of 2 messages is summarised. The new conversation is the
// summary plus the 6 kept messages, so 8 messages become 7.
TEST_F(CompactSessionTest, FourRoundsKeepThreeSummariseTheFirstAndSaveWithABackup) {
  serve({"Alice answered ", "question 1."});
  conversation_ = conversation_of(4);
  // Copied first because run replaces conversation_, and both the transcript and the kept messages
  // are checked against the original.
  const std::vector<ChatMessage> before = conversation_;

  ASSERT_TRUE(run("alice").has_value());

  ASSERT_EQ(server_.requests().size(), 1u);
  const json body = json::parse(server_.requests()[0].body);
  // Pins the prompt's length, so an edit that changes it fails here even though the comparison
  // below uses the same constant.
  ASSERT_EQ(COMPACTION_SYSTEM_PROMPT.size(), 314u);
  EXPECT_EQ(body.at("system"), std::string(COMPACTION_SYSTEM_PROMPT));
  const std::string transcript = build_transcript(std::span(before).first(2));
  EXPECT_EQ(transcript, "[User]\nquestion 1\n\n[Assistant (alice)]\nanswer 1\n\n");
  // The provider's own rendering of exactly [system prompt, transcript], nothing else.
  const json expected = json::parse(provider_->request_body(
      std::vector<ChatMessage>{{.role = MessageRole::System, .content = std::string(COMPACTION_SYSTEM_PROMPT)},
                               {.role = MessageRole::User, .content = transcript}},
      {}, {}));
  EXPECT_EQ(body, expected);
  EXPECT_EQ(body.at("messages").size(), 1u);
  for (const char* key : {"tools", "temperature", "top_p", "top_k", "stop_sequences"}) {
    EXPECT_FALSE(body.contains(key)) << key;
  }

  const auto found = backups();
  ASSERT_EQ(found.size(), 1u);
  const std::string backup_name = found[0].filename().string();
  EXPECT_TRUE(backup_name.starts_with("5c0e9a1b.pre-compact.")) << backup_name;
  auto backup = persistence::load_session_file(found[0]);
  ASSERT_TRUE(backup.has_value()) << backup.error().message();
  // The backup holds the state before compaction: all 8 messages and 120 + 40 tokens.
  EXPECT_EQ(backup->messages.size(), 8u);
  EXPECT_EQ(backup->session.total_tokens_used, 160u);

  ASSERT_EQ(conversation_.size(), 7u);
  EXPECT_EQ(conversation_[0].content, "[Session History Summary]\nAlice answered question 1.");
  EXPECT_EQ(conversation_[0].role, MessageRole::User);
  EXPECT_FALSE(conversation_[0].agent_name.has_value());
  // Kept messages follow the summary unchanged, so new index 1 lines up with old index 2.
  EXPECT_EQ(std::vector<ChatMessage>(conversation_.begin() + 1, conversation_.end()),
            std::vector<ChatMessage>(before.begin() + 2, before.end()));
  EXPECT_TRUE(usage_.empty());
  EXPECT_FALSE(auto_requested_);

  EXPECT_EQ(notices_, (std::vector<Notice>{
                          {NoticeKind::Warning, "Compacting with [alice]..."},
                          {NoticeKind::Warning, "⚡ Session compacted (8 msgs → 7 msgs)\n  Backup: " + backup_name},
                      }));
  // Reloaded from disk to show that the save came after the swap and the clearing of usage.
  auto saved = persistence::load_session(sessions_dir(), "5c0e9a1b");
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  EXPECT_EQ(saved->messages.size(), 7u);
  EXPECT_EQ(saved->session.total_tokens_used, 0u);
  EXPECT_EQ(persistence::conversation_from(*saved)[0].content, conversation_[0].content);
}

// Three rounds are exactly the number kept, which leaves none to summarise. The server is running
// all the same, so an unexpected request would be recorded.
TEST_F(CompactSessionTest, ThreeRoundsAreTooFewAndNothingIsSentOrWritten) {
  serve({"unused"});
  conversation_ = conversation_of(3);
  const std::vector<ChatMessage> before = conversation_;
  ASSERT_TRUE(run("alice").has_value());
  EXPECT_EQ(notices_, (std::vector<Notice>{{NoticeKind::Warning, "Compacting with [alice]..."},
                                           {NoticeKind::Warning, "Nothing to compact — too few conversation rounds"}}));
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(backups().empty());
  EXPECT_EQ(conversation_, before);
  EXPECT_FALSE(usage_.empty());
  EXPECT_TRUE(auto_requested_);
}

TEST_F(CompactSessionTest, ABlankSummaryFailsAndLeavesEverythingButTheBackup) {
  // The pieces join to spaces and line breaks only, which counts as an empty summary although text
  // did arrive.
  serve({"  \n", "\n   "});
  conversation_ = conversation_of(5);
  const std::vector<ChatMessage> before = conversation_;
  // Puts a session file on disk beforehand, so that its content can be compared after the failed
  // run.
  persistence::save_session({.sessions_dir = sessions_dir(), .session_id = "5c0e9a1b", .agents = {"alice"},
                             .cwd = dir_.path(), .conversation = conversation_, .usage_by_agent = &usage_});
  const std::string file_before = dir_.read(".zarn/sessions/5c0e9a1b.toml");
  ASSERT_FALSE(file_before.empty());

  ASSERT_TRUE(run("alice").has_value());
  EXPECT_EQ(notices_, (std::vector<Notice>{{NoticeKind::Warning, "Compacting with [alice]..."},
                                           {NoticeKind::Error, "Compact failed: Compact produced empty summary"}}));
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(conversation_, before);
  EXPECT_EQ(dir_.read(".zarn/sessions/5c0e9a1b.toml"), file_before);
  EXPECT_FALSE(usage_.empty());
  EXPECT_TRUE(auto_requested_);
  // The backup exists although the summary was rejected, and it must still load as a session file.
  ASSERT_EQ(backups().size(), 1u);
  EXPECT_TRUE(persistence::load_session_file(backups()[0]).has_value());
}

TEST_F(CompactSessionTest, AnUnknownAgentIsReportedWithoutARequest) {
  serve({"unused"});
  conversation_ = conversation_of(5);
  ASSERT_TRUE(run("carol").has_value());
  // The agent lookup comes before the "Compacting with" notice, so the error is the only one.
  EXPECT_EQ(notices_, (std::vector<Notice>{{NoticeKind::Error, "Agent \"carol\" not found"}}));
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(CompactSessionTest, AFailedNoticeStopsAtOnceAndIsHandedBack) {
  serve({"summary"});
  conversation_ = conversation_of(5);
  const std::vector<ChatMessage> before = conversation_;
  // Refuses notice 0, "Compacting with [alice]...", which is written before the model is called;
  // hence no request reaches the server.
  const auto shown = run("alice", 0);
  ASSERT_FALSE(shown.has_value());
  EXPECT_EQ(shown.error(), "terminal gone");
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(conversation_, before);
}

TEST_F(CompactSessionTest, AFailedRequestNamesTheProviderError) {
  server_.post("/v1/messages", [](const httplib::Request&, httplib::Response& response) {
    response.status = 400;
    response.set_content(R"({"type":"error","error":{"type":"invalid_request_error","message":"bad"}})",
                         "application/json");
  });
  ASSERT_TRUE(server_.start());
  use_server();
  conversation_ = conversation_of(4);
  // Has a value even though the request failed, because both notices were written.
  ASSERT_TRUE(run("alice").has_value());
  ASSERT_EQ(notices_.size(), 2u);
  EXPECT_EQ(notices_[1].kind, NoticeKind::Error);
  EXPECT_TRUE(notices_[1].text.starts_with("Compact failed: Compact LLM call failed: API error: ")) << notices_[1].text;
  // All 4 rounds, 8 messages, are still there after the failed request.
  EXPECT_EQ(conversation_.size(), 8u);
}

}  // namespace
}  // namespace zarn::core::compact
