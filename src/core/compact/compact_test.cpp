/*
 * These tests check compaction from its pieces up to the whole. The splitting, transcript and
 * carry-over tests compare plain values built by small message helpers, and the carry-over cases
 * are also checked for matching calls and results. The backup tests write real files in a
 * temporary directory, one of them with child processes that are killed while writing. The
 * compact_history tests replace the model with a scripted provider that replays fixed stream items
 * and records the request. They then check the outcome, what was sent and what is on disk.
 */
#include "core/compact/compact.hpp"

#include <gtest/gtest.h>

#include <stop_token>

#include <mutex>
#include <set>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/persistence/session_reader.hpp"
#include "core/persistence/store.hpp"
#include "llm/message_test_support.hpp"
#include "support/temp_dir.hpp"

namespace zarn::core::compact {
namespace {

namespace stdfs = std::filesystem;
using llm::ChatMessage;
using llm::LlmStreamEvent;
using llm::MessageRole;
using llm::ToolCall;

ChatMessage user(std::string text) { return {.role = MessageRole::User, .content = std::move(text)}; }
ChatMessage system_message(std::string text) { return {.role = MessageRole::System, .content = std::move(text)}; }

// The raw block is there so that a test can tell whether a copy dropped or kept it. The author
// "alice" shows up in the transcript headings.
ChatMessage calls(std::string text, std::vector<ToolCall> tool_calls) {
  ChatMessage message = llm::assistant_message(std::move(text), "alice");
  message.tool_calls = std::move(tool_calls);
  message.raw_content_blocks = {nlohmann::json{{"type", "text"}, {"text", "raw"}}};
  return message;
}

// The arguments are real JSON with a "name" string, the form from which carry_over reads the skill
// of a call.
ToolCall activate(std::string id, std::string_view skill) {
  return {.id = std::move(id), .name = "activate_skill", .arguments = nlohmann::json{{"name", skill}}.dump()};
}
// Stands for a call that is not an activation; its arguments play no part in these tests.
ToolCall read(std::string id) { return {.id = std::move(id), .name = "read_file", .arguments = R"({"path":"a"})"}; }

// The agent name is the same even for results of other tools. carry_over matches results by call
// id and does not look at it.
ChatMessage result(std::string id, std::string content) {
  return {.role = MessageRole::Tool, .content = std::move(content), .agent_name = "activate_skill", .tool_call_id = std::move(id)};
}
// Begins with the marker that makes a result count as skill content, and names the skill inside
// the tag.
std::string skill_content(std::string_view name) { return "<skill_content name=\"" + std::string(name) + "\">\nsteps"; }

// Having targets is what counts to the compaction code; who they are makes no difference to it.
ChatMessage whispered(ChatMessage message) { return llm::with_whisper_targets(std::move(message), {"bob"}); }

// "content" for most messages; assistant messages with calls add "[id,id]".
std::string label(const ChatMessage& message) {
  // A message "A" with calls c1 and c2 becomes "A[c1,c2]", so one string shows both the text and
  // which calls survived.
  std::string out = message.content;
  if (message.tool_calls) {
    out += '[';
    for (std::size_t c = 0; c < message.tool_calls->size(); ++c) out += (c ? "," : "") + (*message.tool_calls)[c].id;
    out += ']';
  }
  return out;
}
std::vector<std::string> labels(const std::vector<ChatMessage>& messages) {
  std::vector<std::string> out;
  for (const ChatMessage& message : messages) out.push_back(label(message));
  return out;
}

// Every call is answered by the tool messages right after its message, and every tool message
// answers a call of the assistant message its block follows.
::testing::AssertionResult calls_and_results_pair_up(const std::vector<ChatMessage>& messages) {
  for (std::size_t m = 0; m < messages.size(); ++m) {
    // The inner loop below steps over the results that follow a call message, so a tool message
    // met here stands after something else and has no call.
    if (messages[m].role == MessageRole::Tool) {
      return ::testing::AssertionFailure() << "tool message " << m << " (" << messages[m].content << ") has no call";
    }
    if (messages[m].role != MessageRole::Assistant || !messages[m].tool_calls) continue;
    // Multisets ignore the order of the answers but count repeats, so two results for one call do
    // not pass as one.
    std::multiset<std::string> wanted;
    for (const ToolCall& call : *messages[m].tool_calls) wanted.insert(call.id);
    std::multiset<std::string> got;
    // Moves the outer index along as it collects, which consumes the whole block of results. A
    // result without an id is recorded as an empty string.
    while (m + 1 < messages.size() && messages[m + 1].role == MessageRole::Tool) {
      got.insert(messages[++m].tool_call_id.value_or(""));
    }
    // Unequal sets cover both directions: a call without a result and a result without a call.
    if (wanted != got) return ::testing::AssertionFailure() << "calls and results differ before message " << m + 1;
  }
  return ::testing::AssertionSuccess();
}

TEST(SplitRounds, EachRoundStartsAtAUserMessage) {
  const struct {
    const char* name;
    std::vector<ChatMessage> messages;
    std::vector<std::size_t> sizes;
  } cases[] = {
      {"empty", {}, {}},
      {"one user message", {user("a")}, {1}},
      {"two user messages", {user("a"), user("b")}, {1, 1}},
      {"messages before the first user message", {system_message("s"), llm::assistant_message("x", "bob"), user("a"),
                                                   llm::assistant_message("y", "bob"), user("b")},
       {2, 2, 1}},
      {"tool rounds stay with their user message", {user("a"), calls("c", {read("1")}), result("1", "r"), user("b")},
       {3, 1}},
  };
  for (const auto& c : cases) {
    std::vector<std::size_t> sizes;
    std::size_t covered = 0;
    for (const auto round : split_rounds(c.messages)) {
      // Comparing addresses shows that the rounds are views into the input and that each starts
      // where the one before it ended, without gap or overlap.
      EXPECT_EQ(round.data(), c.messages.data() + covered) << c.name;
      covered += round.size();
      sizes.push_back(round.size());
    }
    EXPECT_EQ(sizes, c.sizes) << c.name;
  }
}

TEST(BuildTranscript, ContentIsCutAt2000BytesOnACharacterBoundary) {
  // The euro sign takes three bytes in UTF-8. After 1999 letters it would end at byte 2002, so it
  // is left out whole; after 1997 it ends exactly at 2000 and nothing is cut.
  const std::string euro = "\xE2\x82\xAC";
  const struct {
    const char* name;
    std::string content;
    std::string shown;
  } cases[] = {
      {"empty", "", ""},
      {"exactly 2000 bytes", std::string(2000, 'a'), std::string(2000, 'a')},
      {"2001 bytes", std::string(2001, 'a'), std::string(2000, 'a') + "... (truncated)"},
      {"a 3-byte character at byte 1999", std::string(1999, 'a') + euro, std::string(1999, 'a') + "... (truncated)"},
      {"a 3-byte character ending at byte 2000", std::string(1997, 'a') + euro, std::string(1997, 'a') + euro},
  };
  for (const auto& c : cases) {
    // The expected text includes the heading and the two closing line feeds, which do not count
    // towards the 2000 bytes.
    EXPECT_EQ(build_transcript(std::vector{user(c.content)}), "[User]\n" + c.shown + "\n\n") << c.name;
  }
}

TEST(BuildTranscript, HeadsMessagesWithRoleAndAuthor) {
  ChatMessage tool = result("1", "file text");
  // Without an author the heading is the bare role, while the assistant message beside it shows
  // the form with a name.
  tool.agent_name.reset();
  const std::vector<ChatMessage> messages = {system_message("rules"), user("hi"), calls("reading", {read("1")}), tool};
  EXPECT_EQ(build_transcript(messages),
            "[System]\nrules\n\n[User]\nhi\n\n[Assistant (alice)]\nreading\n\n[Tool]\nfile text\n\n");
}

// Each row gives the compressed and the kept messages and the labels expected in the two carried
// lists. The labels include the call ids, so a row fails when a call is dropped or kept wrongly,
// even if the text is right.
TEST(CarryOver, ActivationsAndWhispersKeepEveryCallWithItsResults) {
  // A plain user message as the kept part holds no skill, so it cannot cause an activation to be
  // dropped.
  const ChatMessage kept_user = user("later");
  const struct {
    const char* name;
    std::vector<ChatMessage> compressed;
    std::vector<ChatMessage> kept;
    std::vector<std::string> activations;
    std::vector<std::string> whispers;
  } cases[] = {
      {"an activation with its content is carried",
       {user("u"), calls("A", {activate("c1", "git")}), result("c1", skill_content("git"))},
       {kept_user},
       {"A[c1]", skill_content("git")},
       {}},
      {"the kept rounds hold the skill already",
       {user("u"), calls("A", {activate("c1", "git")}), result("c1", skill_content("git"))},
       {kept_user, calls("B", {activate("k1", "git")}), result("k1", skill_content("git"))},
       {},
       {}},
      // The name is the block's own: a name="…" before it (a file read, a command's output) names
      // no skill, so the activation of that skill is still carried.
      {"a kept skill is read from its block, not from an earlier name=",
       {user("u"), calls("A", {activate("c1", "docs")}), result("c1", skill_content("docs"))},
       {kept_user, calls("B", {read("k1")}), result("k1", "<input name=\"docs\">\n" + skill_content("git"))},
       {"A[c1]", skill_content("docs")},
       {}},
      {"a kept repeat without the block does not count",
       {user("u"), calls("A", {activate("c1", "git")}), result("c1", skill_content("git"))},
       {kept_user, calls("B", {activate("k1", "git")}), result("k1", "Skill 'git' is already active.")},
       {"A[c1]", skill_content("git")},
       {}},
      {"a group without skill content is not carried",
       {user("u"), calls("A", {activate("c1", "git")}), result("c1", "Skill 'git' is already active.")},
       {kept_user},
       {},
       {}},
      {"other calls and their results stay behind",
       {user("u"), calls("A", {read("c1"), activate("c2", "git")}), result("c1", "file"), result("c2", skill_content("git"))},
       {kept_user},
       {"A[c2]", skill_content("git")},
       {}},
      {"denied results come first and all answers go along",
       {user("u"), calls("A", {activate("c1", "git"), activate("c2", "docs")}), result("c2", "denied"),
        result("c1", skill_content("git"))},
       {kept_user},
       {"A[c1,c2]", "denied", skill_content("git")},
       {}},
      {"results are found by id past other messages",
       {user("u"), calls("A", {activate("c1", "git")}), whispered(user("psst")), result("c1", skill_content("git"))},
       {kept_user},
       {"A[c1]", skill_content("git")},
       {"psst"}},
      {"an unanswered activation is dropped from the copy",
       {user("u"), calls("A", {activate("c1", "git"), activate("c2", "docs")}), result("c1", skill_content("git"))},
       {kept_user},
       {"A[c1]", skill_content("git")},
       {}},
      {"a reused call id belongs to its latest caller",
       {user("u"), calls("A", {activate("c", "git")}), result("c", skill_content("git")), calls("B", {read("c")}),
        result("c", "file")},
       {kept_user},
       {"A[c]", skill_content("git")},
       {}},
      {"a whispered assistant message takes its denied results",
       {user("u"), whispered(calls("W", {read("c1")})), result("c1", "denied")},
       {kept_user},
       {},
       {"W[c1]", "denied"}},
      {"a whispered activation is carried once, with the whispers",
       {user("u"), whispered(calls("W", {activate("c1", "git")})), whispered(result("c1", skill_content("git")))},
       {kept_user},
       {},
       {"W[c1]", skill_content("git")}},
      {"a whispered result whose call stays behind is left out",
       {user("u"), calls("A", {read("c1")}), whispered(result("c1", "secret"))},
       {kept_user},
       {},
       {}},
      {"a whispered call without a result is dropped",
       {user("u"), whispered(calls("W", {read("c1"), read("c2")})), result("c1", "file")},
       {kept_user},
       {},
       {"W[c1]", "file"}},
      {"whispered messages of every kind keep their order",
       {whispered(user("w1")), user("u"), whispered(llm::assistant_message("w2", "bob"))},
       {},
       {},
       {"w1", "w2"}},
  };
  for (const auto& c : cases) {
    const CarriedMessages carried = carry_over(c.compressed, c.kept);
    EXPECT_EQ(labels(carried.activations), c.activations) << c.name;
    EXPECT_EQ(labels(carried.whispers), c.whispers) << c.name;
    // A second call on the same input must give the same activations, so the first must not have
    // used the input up.
    EXPECT_EQ(labels(carry_over(c.compressed, c.kept).activations), c.activations) << c.name;
    // Joins the parts in the order compact_history uses, so that the pairing check also covers the
    // seams between summary, activations, whispers and kept messages.
    std::vector<ChatMessage> joined = {user("[Session History Summary]\ns")};
    joined.insert(joined.end(), carried.activations.begin(), carried.activations.end());
    joined.insert(joined.end(), carried.whispers.begin(), carried.whispers.end());
    joined.insert(joined.end(), c.kept.begin(), c.kept.end());
    EXPECT_TRUE(calls_and_results_pair_up(joined)) << c.name;
  }
}

TEST(CarryOver, ACopyWithFewerCallsDropsItsRawBlocksAndAWholeOneKeepsThem) {
  const std::vector<ChatMessage> compressed = {user("u"), calls("A", {read("c1"), activate("c2", "git")}),
                                               result("c1", "file"), result("c2", skill_content("git")),
                                               calls("B", {activate("c3", "docs")}), result("c3", skill_content("docs"))};
  // A loses its call c1, as that is no activation, while B keeps its only call. The list is then
  // A's copy, the result of c2, B and the result of c3, which makes four entries.
  const auto carried = carry_over(compressed, {}).activations;
  ASSERT_EQ(carried.size(), 4u);
  EXPECT_TRUE(carried[0].raw_content_blocks.empty());
  // Entry 4 of the input is B. Comparing whole messages shows that nothing in it changed, raw
  // blocks included.
  EXPECT_EQ(carried[2], compressed[4]);
}

TEST(Backup, NamesNeverReplaceAnExistingFile) {
  test::TempDir dir;
  // The plain name and number 3 are taken beforehand, leaving a gap at 2. The three writes must
  // therefore get 2, then 4, then 5.
  dir.write("s/abc.pre-compact.100.toml", "first");
  dir.write("s/abc.pre-compact.100-3.toml", "third");
  persistence::SessionFile file;
  // The id is read back from each file below, which shows that the session was written and not
  // just a name claimed.
  file.session.id = "abc";
  const struct {
    const char* name;
    std::string expected;
  } writes[] = {{"the smallest free n from 2", "abc.pre-compact.100-2.toml"},
                {"past the taken ones", "abc.pre-compact.100-4.toml"},
                {"and on", "abc.pre-compact.100-5.toml"}};
  for (const auto& w : writes) {
    auto written = write_backup(dir / "s", "abc", 100, file);
    ASSERT_TRUE(written.has_value()) << w.name << ": " << written.error().message();
    EXPECT_EQ(written->filename(), w.expected) << w.name;
    EXPECT_TRUE(persistence::is_compaction_backup(written->filename().native())) << "a listing leaves it out";
    auto loaded = persistence::load_session_file(*written);
    ASSERT_TRUE(loaded.has_value()) << w.name;
    EXPECT_EQ(loaded->session.id, "abc");
  }
  // The files that were in the way must still hold their first text.
  EXPECT_EQ(dir.read("s/abc.pre-compact.100.toml"), "first");
  EXPECT_EQ(dir.read("s/abc.pre-compact.100-3.toml"), "third");
  // Leaving n out means 1, which adds no number to the name.
  EXPECT_EQ(backup_file_name("abc", 7), "abc.pre-compact.7.toml");
}

// A check that follows links would find no file behind this one and call the name free. The name
// must count as taken, so the backup moves on to number 2.
TEST(Backup, ADanglingLinkInTheWayIsNotFollowed) {
  test::TempDir dir;
  dir.mkdir("s");
  dir.link("s/abc.pre-compact.5.toml", dir / "elsewhere.toml");
  auto written = write_backup(dir / "s", "abc", 5, persistence::SessionFile{});
  ASSERT_TRUE(written.has_value()) << written.error().message();
  EXPECT_EQ(written->filename(), "abc.pre-compact.5-2.toml");
  // Nothing may appear at the link's target, which a write through the link would have created.
  EXPECT_FALSE(stdfs::exists(dir / "elsewhere.toml"));
}

// The writer is killed at moments spread over its write: every backup name then holds a
// backup that loads whole, never the first part of one.
TEST(Backup, AWriterKilledMidwayLeavesAWholeBackupOrNone) {
  test::TempDir dir;
  dir.mkdir("s");
  persistence::SessionFile file;
  file.session.id = "abc";
  // 400 messages of 8000 bytes make about 3.2 MB of content, which stretches the write so that a
  // kill has a chance to land within it.
  for (int m = 0; m < 400; ++m) {
    persistence::MessageEntry& message = file.messages.emplace_back();
    message.role = "user";
    message.content = std::string(8000, static_cast<char>('a' + m % 26));
  }
  // Thirty writers run in turn, killed after 0 to 29 milliseconds in steps of one. Wherever a kill
  // lands, the check after the loop must hold.
  for (int kill_after_us = 0; kill_after_us < 30000; kill_after_us += 1000) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, which runs no destructors. Otherwise it would clean up its
    // copy of the temporary directory object, and with it the directory the parent still uses.
    if (child == 0) {
      (void)write_backup(dir / "s", "abc", 100, file);
      ::_exit(0);
    }
    ::usleep(static_cast<useconds_t>(kill_after_us));
    ::kill(child, SIGKILL);
    // Waiting reaps the child and makes sure it is gone before the next one starts, so no two
    // writers run at once.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  }
  for (const auto& entry : stdfs::directory_iterator(dir / "s")) {
    const std::string name = entry.path().filename().string();
    // Only finished backup names are held to the promise; other entries, such as a temporary file
    // left by a killed writer, are passed over.
    if (!name.starts_with("abc.pre-compact.")) continue;
    auto loaded = persistence::load_session_file(entry.path());
    ASSERT_TRUE(loaded.has_value()) << name << ": " << loaded.error().message();
    // Loading alone could succeed on a file cut between two messages, so the count is compared as
    // well.
    EXPECT_EQ(loaded->messages.size(), file.messages.size()) << name;
  }
}

// Answers every chat with the items given and remembers what it was sent.
class ScriptedProvider final : public llm::LlmProvider {
 public:
  explicit ScriptedProvider(std::vector<LlmStreamEvent> items) : items_(std::move(items)) {}

  // The interface makes this const, so the fields that record the request are mutable. The stop
  // token is ignored, which lets a test deliver a full answer after a stop.
  [[nodiscard]] std::expected<std::unique_ptr<llm::LlmStream>, llm::LlmError> chat(
                    std::span<const ChatMessage> messages, std::span<const tools::ToolDefinition> tools,
                    const config::SamplingConfig& sampling, const llm::RetryCallback& on_status,
                    std::stop_token) const override {
    std::lock_guard lock(mutex_);
    // Copied because the span refers to a vector local to compact_history, which is gone by the
    // time a test looks.
    sent_.assign(messages.begin(), messages.end());
    tools_sent_ = tools.size();
    sampling_sent_ = sampling;
    had_callback_ = static_cast<bool>(on_status);
    ++calls_;
    // Each chat gets its own copy of the items and its own position, so one provider can answer
    // several compactions.
    return std::make_unique<Stream>(items_);
  }

  std::vector<ChatMessage> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  int calls() const { return calls_; }
  std::size_t tools_sent() const { return tools_sent_; }
  bool had_callback() const { return had_callback_; }
  config::SamplingConfig sampling_sent() const { return sampling_sent_; }

 private:
  struct Stream final : llm::LlmStream {
    explicit Stream(std::vector<LlmStreamEvent> items) : items(std::move(items)) {}
    std::optional<LlmStreamEvent> next() override {
      // An empty optional ends the reading loop in compact_history, so a script without a usage
      // item still finishes.
      if (at == items.size()) return std::nullopt;
      return items[at++];
    }
    std::vector<LlmStreamEvent> items;
    std::size_t at = 0;
  };

  std::vector<LlmStreamEvent> items_;
  mutable std::mutex mutex_;
  mutable std::vector<ChatMessage> sent_;
  mutable std::size_t tools_sent_ = 0;
  mutable config::SamplingConfig sampling_sent_;
  mutable bool had_callback_ = false;
  mutable int calls_ = 0;
};

// A usage item follows the text because that is where compact_history stops reading.
std::vector<LlmStreamEvent> answer(std::string text) {
  return {llm::stream::TextDelta{std::move(text)}, llm::stream::Usage{{1, 2, 3}}};
}

// Each script ends in a different failure, and the exact message is compared. Text that arrives
// before a refusal or an error must not turn into a summary.
TEST(CompactHistory, StreamFailuresBecomeTheirTexts) {
  const struct {
    const char* name;
    std::vector<LlmStreamEvent> items;
    std::string error;
  } cases[] = {
      {"refusal with a category", {llm::stream::TextDelta{"x"}, llm::stream::Refusal{.category = "cyber"}},
       "LLM refused the compaction request (safety refusal, category: cyber)"},
      {"refusal without one", {llm::stream::Refusal{}}, "LLM refused the compaction request (safety refusal)"},
      {"stream error", {llm::stream::TextDelta{"x"}, llm::stream::Error{"stream interrupted"}},
       "LLM stream error: stream interrupted"},
      {"nothing at all", {}, "Compact produced empty summary"},
      {"tool calls and thinking are no summary",
       {llm::stream::ToolCall{read("1")}, llm::stream::ThinkingDelta{"hm"}, llm::stream::TextDelta{" \t\n"},
        llm::stream::Usage{}},
       "Compact produced empty summary"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const ScriptedProvider provider(c.items);
    // Two user messages make two rounds. Keeping one leaves one to compress, so the request is
    // really made.
    const std::vector<ChatMessage> conversation = {user("a"), user("b")};
    auto outcome = compact_history(provider, conversation, dir.path(), "abc", {}, 1);
    ASSERT_FALSE(outcome.has_value()) << c.name;
    EXPECT_EQ(outcome.error().message(), c.error) << c.name;
  }
}

// A stream may still hand out a whole summary after the stop (it was on its way): the caller
// has stopped waiting, so nothing is to replace the conversation.
TEST(CompactHistory, ASummaryArrivingAfterTheStopIsCancelled) {
  test::TempDir dir;
  const ScriptedProvider provider(answer("summary"));
  const std::vector<ChatMessage> conversation = {user("a"), user("b")};
  std::stop_source stop;
  // The stop comes before the call, yet the provider still delivers the whole summary. The check
  // after the reading loop must then turn the success into "cancelled".
  stop.request_stop();
  auto outcome = compact_history(provider, conversation, dir.path(), "abc", {}, 1, {.stop = stop.get_token()});
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message(), "cancelled");
}

// The whispered user message opens a round of its own, so there are three rounds, all compressed.
// "done" and "u2" survive only through the summary, while the activation and the whisper are
// carried behind it.
TEST(CompactHistory, KeepZeroCompressesEverythingAndWhispersFollowTheActivations) {
  test::TempDir dir;
  // The whitespace around the word is expected back unchanged, as trimming is used only to detect
  // an empty summary.
  const ScriptedProvider provider(answer("\n  summary  \n"));
  const std::vector<ChatMessage> conversation = {
      user("u1"), whispered(user("secret")), calls("A", {activate("c1", "git")}), result("c1", skill_content("git")),
      llm::assistant_message("done", "alice"), user("u2")};
  auto outcome = compact_history(provider, conversation, dir.path(), "abc", {}, 0,
                                 {.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(42)); }});
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  auto* compacted = std::get_if<Compacted>(&*outcome);
  ASSERT_NE(compacted, nullptr);
  EXPECT_EQ(labels(compacted->conversation),
            (std::vector<std::string>{"[Session History Summary]\n\n  summary  \n", "A[c1]", skill_content("git"), "secret"}));
  // Counts the whole conversation before compaction, whispers included.
  EXPECT_EQ(compacted->messages_before, 6u);
  // The fixed clock of 42 seconds makes the backup name predictable, and the plain name is free in
  // a new directory.
  EXPECT_EQ(compacted->backup_path, dir.path() / "abc.pre-compact.42.toml");

  const auto sent = provider.sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].role, MessageRole::System);
  EXPECT_EQ(sent[0].content, COMPACTION_SYSTEM_PROMPT);
  EXPECT_EQ(sent[1].role, MessageRole::User);
  // The whisper must not reach the model, although it is in the compressed part.
  EXPECT_EQ(sent[1].content.find("secret"), std::string::npos);
  // The transcript shows the assistant's text but not its calls, so "A" stands alone under its
  // heading.
  EXPECT_NE(sent[1].content.find("[Assistant (alice)]\nA\n\n"), std::string::npos);
  EXPECT_EQ(provider.tools_sent(), 0u);
  EXPECT_EQ(provider.sampling_sent(), config::SamplingConfig{});
  EXPECT_FALSE(provider.had_callback());
}

TEST(CompactHistory, TwoCompactionsInOneSecondKeepBothBackups) {
  test::TempDir dir;
  const ScriptedProvider provider(answer("s"));
  const std::vector<ChatMessage> conversation = {user("a"), user("b")};
  // A clock that stands still gives both runs the same second, forcing them onto the same base
  // name.
  const CompactOptions options{.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(9)); }};
  std::vector<std::string> names;
  for (int i = 0; i < 2; ++i) {
    persistence::SessionFile backup;
    // The ids "0" and "1" tell the two backups apart, so the last lines can show which run wrote
    // which file.
    backup.session.id = std::to_string(i);
    auto outcome = compact_history(provider, conversation, dir.path(), "abc", backup, 1, options);
    ASSERT_TRUE(outcome.has_value());
    names.push_back(std::get<Compacted>(*outcome).backup_path.filename().string());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"abc.pre-compact.9.toml", "abc.pre-compact.9-2.toml"}));
  EXPECT_EQ(persistence::load_session_file(dir / "abc.pre-compact.9.toml")->session.id, "0");
  EXPECT_EQ(persistence::load_session_file(dir / "abc.pre-compact.9-2.toml")->session.id, "1");
}

TEST(CompactHistory, NoMoreRoundsThanKeptSendsNothingAndWritesNothing) {
  test::TempDir dir;
  const ScriptedProvider provider(answer("s"));
  // The system message forms a round of its own ahead of the two user rounds. That makes three,
  // equal to the number kept, which is the edge where nothing is compacted.
  const std::vector<ChatMessage> conversation = {system_message("s"), user("a"), user("b")};
  auto outcome = compact_history(provider, conversation, dir / "sessions", "abc", {}, 3);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(std::holds_alternative<NothingToCompact>(*outcome));
  EXPECT_EQ(provider.calls(), 0);
  // The directory did not exist before the call, so its absence shows that the function returned
  // before any writing.
  EXPECT_FALSE(stdfs::exists(dir / "sessions"));
}

TEST(CompactHistory, AnUnwritableBackupEndsWithThePersistenceText) {
  test::TempDir dir;
  dir.write("file", "x");
  const ScriptedProvider provider(answer("s"));
  const std::vector<ChatMessage> conversation = {user("a"), user("b")};
  // The path runs through a regular file, so creating the directory fails whatever the permissions
  // are.
  auto outcome = compact_history(provider, conversation, dir / "file" / "sessions", "abc", {}, 1);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().message().starts_with("IO error: ")) << outcome.error().message();
  // No request was sent, which confirms that the backup comes first and that its failure ends the
  // compaction.
  EXPECT_EQ(provider.calls(), 0);
}

}  // namespace
}  // namespace zarn::core::compact
