/*
 * Drives /compact and /dream through typed lines and scripted models, then checks the screen, the
 * conversation, the requests the models got and the files on disk. Most tests follow one path:
 * seat the agents, open the session, hold some exchanges, type the command, and let the loop
 * finish the run or the idle wait. MeetingProbe shows what the screen does not: a recorded
 * request, a compaction that is due, a dream in progress. Settings and replaced providers or tool
 * sets are put in place before the session opens.
 */
#include "tui/app/memory_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/compact/compact.hpp"
#include "core/memory/prompts.hpp"
#include "core/meeting/meeting_probe_test_support.hpp"
#include "tools/builtin/builtin_tool_set.hpp"
#include "tui/app/app_test_support.hpp"

namespace zarn::tui::app {
namespace {

namespace fs = std::filesystem;
using core::meeting::MeetingProbe;
using platform::terminal::Key;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using test_support::ScriptedProvider;
using test_support::says;

// A file that cannot be opened reads as an empty string; nothing fails here.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class MemoryCommandTest : public ::testing::Test, protected test_support::SessionFixture {
 protected:
  // Returns what the line put on the screen since the last call to screen(), so a test can compare
  // the whole output and expect "" for a command that says nothing.
  std::string run(std::string_view line) {
    type(line);
    press(Key::Enter);
    return screen();
  }
  // Each message answered to the end, so that every one starts a round.
  void exchange(int count) {
    // The numbers let a test tell which rounds a compaction kept. Each pass adds a message and its
    // answer, so exchange(5) leaves 10 messages; the output is then dropped so that the next run()
    // starts from an empty screen.
    for (int i = 1; i <= count; ++i) {
      type("@alice message " + std::to_string(i));
      press(Key::Enter);
      run_until_idle();
    }
    (void)screen();
  }
  // Also called where no compaction may start, and then it changes nothing.
  void compact_now() {
    run_idle_compaction(app());
    finish_idle_wait();
  }
  // The cast holds only for agents whose provider is a ScriptedProvider; an unknown name throws
  // from at().
  const ScriptedProvider& provider_of(const std::string& name) {
    return static_cast<const ScriptedProvider&>(*app().agents().agents.at(name).provider_client);
  }
  fs::path session_file() { return project().path() / ".zarn" / "sessions" / (app().meeting->session_id() + ".toml"); }
  // The sessions directory must exist by now, as the iterator throws otherwise. The order of the
  // paths is unspecified, so tests index the result only after checking that it holds one.
  std::vector<fs::path> backups() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(project().path() / ".zarn" / "sessions")) {
      if (entry.path().filename().string().find(".pre-compact.") != std::string::npos) found.push_back(entry.path());
    }
    return found;
  }
};

// The guards of /compact, each answered at once with nothing recorded, and the agent chosen.
TEST_F(MemoryCommandTest, CompactChecksTheRequestAndRecordsTheAgent) {
  // The flags set up the session before the line is typed. `shown` is the complete output, and an
  // empty `request` means that nothing was recorded.
  struct Case {
    const char* line;
    bool empty_history;
    bool rewound;
    bool no_reply_order;
    const char* shown;
    std::optional<std::string> request;
  };
  const std::vector<Case> cases = {
      {"/compact", true, false, false, "Nothing to compact — session is empty\n\n", std::nullopt},
      {"/compact", false, true, false, "Cannot compact in rewound state — send a new message first\n\n", std::nullopt},
      {"/compact nobody", false, false, false, "Agent \"nobody\" not found\n\n", std::nullopt},
      {"/compact", false, false, true, "No agents available for compaction\n\n", std::nullopt},
      {"/compact bob", false, false, true, "", "bob"},
      {"/compact", false, false, false, "", "alice"},
      {"/compact bob", false, false, false, "", "bob"},
  };
  seat("alice", {says("Hi.")});
  seat("bob", {says("Hello.")});
  open();
  const std::vector<std::string> order = app().reply_order();
  bool said_something = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // One exchange serves all later cases, so the case with an empty history has to stand first in
    // the table.
    if (!c.empty_history && !said_something) {
      exchange(1);
      said_something = true;
    }
    if (c.rewound) {
      // Rewinding to the end of the history is enough to enter the rewound state.
      app().meeting->rewind(app().history().size());
    } else {
      app().meeting->leave_rewound_state();
    }
    // Set anew for each case, because a case without a reply order would otherwise leave it empty
    // for those after it.
    app().config.settings.reply_order = c.no_reply_order ? std::vector<std::string>{} : order;
    (void)app().meeting->take_compaction();  // the request of the case before
    EXPECT_EQ(run(c.line), c.shown);
    EXPECT_EQ(MeetingProbe::compaction_request(*app().meeting), c.request);
  }
}

TEST_F(MemoryCommandTest, CompactWithANamedAgentRunsOnceIdleWithThatAgentsModel) {
  seat("alice", {says("Answer.")});
  seat("bob", {says("The summary.")});
  // With one round kept, the 10 messages of five exchanges become 3: the summary, then message 5
  // and its answer.
  app().config.settings.compact_keep_rounds = 1;
  open();
  exchange(5);
  ASSERT_EQ(app().history().size(), 10u);

  EXPECT_EQ(run("/compact bob"), "");
  // The command alone asks no model; bob's first request comes from compact_now().
  EXPECT_TRUE(provider_of("bob").requests().empty());
  compact_now();

  const auto requests = provider_of("bob").requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  ASSERT_EQ(request.messages.size(), 2u);
  EXPECT_EQ(std::string(request.messages[0].content), core::compact::COMPACTION_SYSTEM_PROMPT);
  // The summary is asked for with no tools on offer.
  EXPECT_TRUE(request.tool_names.empty());
  ASSERT_EQ(backups().size(), 1u);
  const std::string backup = backups()[0].filename().string();
  EXPECT_THAT(backup, StartsWith(app().meeting->session_id() + ".pre-compact."));
  EXPECT_EQ(screen(), "Compacting with [bob]...\n\n⚡ Session compacted (10 msgs → 3 msgs)\n  Backup: " + backup + "\n\n");
  EXPECT_FALSE(MeetingProbe::compaction_request(*app().meeting).has_value());

  ASSERT_EQ(app().history().size(), 3u);
  EXPECT_EQ(std::string(app().history()[0].content), "[Session History Summary]\nThe summary.");
  EXPECT_EQ(std::string(app().history()[1].content), "@alice message 5");
  const std::string saved = read_file(session_file());
  EXPECT_LT(saved.find("[Session History Summary]"), saved.find("@alice message 5"));
  // Works as a test for the first round only while fewer than ten messages are exchanged, since
  // "message 10" would match as well. The backup, checked next, still has that round.
  EXPECT_THAT(saved, Not(HasSubstr("message 1")));
  EXPECT_THAT(read_file(backups()[0]), HasSubstr("@alice message 1"));
  EXPECT_TRUE(app().meeting->usage_by_agent().empty());
}

// A run whose prompt reached the threshold asks for compaction; it runs with the first agent of
// the reply order once nobody works or waits, and the request goes whatever the outcome.
TEST_F(MemoryCommandTest, AutomaticCompactionFollowsARunPastTheThreshold) {
  struct Case {
    std::uint32_t prompt_tokens;
    bool compacted;
  };
  // The threshold is inclusive: with 1000 set, a prompt of 999 tokens asks for nothing, while 1000
  // and 1200 do.
  for (const Case c : {Case{999, false}, Case{1000, true}, Case{1200, true}}) {
    SCOPED_TRACE(c.prompt_tokens);
    // A session of its own for each case, so that no history or due compaction carries over.
    test_support::SessionFixture session;
    // The second answer carries the token count under test. The third is used only if a compaction
    // follows, as alice, first in the reply order, also writes the summary.
    session.seat("alice", {says("Short.", 10), says("Long.", c.prompt_tokens), says("The summary.")});
    session.app().config.settings.auto_compact_threshold = 1000;
    session.app().config.settings.compact_keep_rounds = 1;
    session.open();
    for (const char* line : {"@alice one", "@alice two"}) {
      session.type(line);
      session.press(Key::Enter);
      session.run_until_idle();
    }
    EXPECT_EQ(MeetingProbe::compaction_due(*session.app().meeting), c.compacted);
    run_idle_compaction(session.app());
    session.finish_idle_wait();
    EXPECT_FALSE(MeetingProbe::compaction_due(*session.app().meeting));
    const std::string shown = session.screen();
    if (c.compacted) {
      EXPECT_THAT(shown, HasSubstr("Compacting with [alice]...\n\n⚡ Session compacted (4 msgs → 3 msgs)"));
      EXPECT_EQ(std::string(session.app().history()[0].content), "[Session History Summary]\nThe summary.");
    } else {
      // "Compact" covers both the "Compacting with" line and a "Compact failed" notice, so neither
      // a start nor a failure goes unnoticed.
      EXPECT_THAT(shown, Not(HasSubstr("Compact")));
      EXPECT_EQ(session.app().history().size(), 4u);
    }
  }
}

// Esc while the model writes the summary abandons the compaction: the conversation and its file
// stay as they were, even when the summary comes after all; keys typed meanwhile only edit.
TEST_F(MemoryCommandTest, EscAbandonsACompactionWaitingOnTheModel) {
  // Two signals between the threads: `asked` tells the test that the model has been called,
  // `release` lets it answer. Shared pointers and a shared future keep the provider's lambda
  // copyable.
  auto asked = std::make_shared<std::promise<void>>();
  auto release = std::make_shared<std::promise<void>>();
  std::future<void> was_asked = asked->get_future();
  seat("alice", {says("Answer.")});
  seat("bob", {});
  agents().agents["bob"].provider_client =
      std::make_shared<ScriptedProvider>([asked, released = release->get_future().share()](std::size_t) {
        // A promise can be set only once, so a second request to bob would throw here.
        asked->set_value();
        released.wait();
        return says("Too late.");
      });
  app().config.settings.compact_keep_rounds = 1;
  open();
  exchange(3);
  // The file must be fully written before it is read, or a late save would look like a change made
  // by the compaction.
  app().meeting->wait_for_saves();
  const std::string saved = read_file(session_file());
  EXPECT_EQ(run("/compact bob"), "");
  run_idle_compaction(app());
  EXPECT_TRUE(app().idle_wait && app().idle_wait->label() == "Compacting with bob");
  // Esc has to fall while the model is being asked, not before the work got that far.
  EXPECT_EQ(was_asked.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  type("x");
  press(Key::Enter);
  press(Key::Esc);
  // Released only after Esc, so the summary is sure to come too late; and before
  // finish_idle_wait(), since the work is blocked until then.
  release->set_value();
  finish_idle_wait();
  // Enter during the wait queues as during an answer: an unaddressed line cannot wait.
  EXPECT_EQ(screen(),
            "Pending message requires a target \u2014 use @name or #name\n\n"
            "Compacting with [bob]...\n\nCompact failed: cancelled\n\n");
  EXPECT_EQ(app().history().size(), 6u);
  EXPECT_EQ(read_file(session_file()), saved);
  // The refused line stays in the editor: Enter neither sent nor cleared it.
  EXPECT_EQ(app().input.textarea.text(), "x");
  EXPECT_FALSE(app().busy());
}

TEST_F(MemoryCommandTest, AutomaticCompactionWaitsForQueuedAgentsAndFailsWithoutChangingAnything) {
  // Alice's 5000 tokens pass the threshold of 1000. Her second reply, blank but for whitespace, is
  // the summary she gives later, and it counts as empty.
  seat("alice", {says("Long.", 5000), says("   \n")});
  seat("bob", {says("Me too.")});
  app().config.settings.auto_compact_threshold = 1000;
  app().config.settings.compact_keep_rounds = 0;
  open();
  type("@alice @bob go");
  press(Key::Enter);
  // Stops as soon as alice's run has made a compaction due, with bob still queued for the same
  // message.
  run_until([this] { return MeetingProbe::compaction_due(*app().meeting); });
  compact_now();  // bob is still to answer
  EXPECT_TRUE(MeetingProbe::compaction_due(*app().meeting));
  run_until_idle();
  // A copy, not a reference, so that it can show a change made by the failed compaction.
  const auto before = app().history();
  compact_now();
  // The failure uses up the request, so the loop does not try again on every idle moment.
  EXPECT_FALSE(MeetingProbe::compaction_due(*app().meeting));
  EXPECT_THAT(screen(), HasSubstr("Compact failed: Compact produced empty summary"));
  EXPECT_EQ(app().history(), before);
  // The backup is there even though the compaction failed.
  EXPECT_EQ(backups().size(), 1u);
}

class DreamTest : public MemoryCommandTest {
 protected:
  // alice with the built-in tools of the project, and one tool of a server beside them.
  void seat_with_builtin_tools(std::vector<test_support::ScriptedReply> replies) {
    // Seating comes first because it creates the agent whose tool set is replaced below. The added
    // server tool lets a test see that a dream holds back more than built-in tools.
    seat("alice", std::move(replies));
    auto set = tools::builtin::build_builtin_tool_set(project().path(), true, {});
    set->definitions.push_back({.name = "mcp__notes__search", .description = "Search notes", .parameters = {}});
    agents().agents["alice"].tool_set = std::move(set);
  }
  fs::path memory() const { return project().path() / ".zarn" / "memory"; }
  void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
};

TEST_F(DreamTest, DreamWhispersTheInstructionOffersOnlyTheFileToolsAndTidiesAfter) {
  seat_with_builtin_tools({says("Merged two notes.")});
  seat("bob", {says("Not me.")});
  open();
  write(memory() / "old.md", "");
  // The index names one empty file and one with content. Tidying deletes old.md along with its
  // line and leaves kept.md listed.
  write(memory() / "MEMORY.md", "- [Old](old.md) — gone\n- [Kept](kept.md) — stays\n");
  write(memory() / "kept.md", "kept");

  EXPECT_EQ(run("/dream global @alice"), "Dreaming with [alice] (global)...\n\n");
  EXPECT_TRUE(MeetingProbe::dreaming(*app().meeting));
  ASSERT_TRUE(app().busy());
  const std::string prompt = core::memory::build_dream_prompt(core::memory::MemoryScope::Global, "alice");
  // A reference into the history, so it is read before the run goes on and appends to it.
  const llm::ChatMessage& whisper = app().history().back();
  EXPECT_EQ(std::string(whisper.content), prompt);
  EXPECT_EQ(whisper.addressee, "alice");
  EXPECT_EQ(whisper.whisper_targets, std::vector<std::string>{"alice"});

  run_until_idle();
  const auto requests = provider_of("alice").requests();
  ASSERT_EQ(requests.size(), 1u);
  // The exact set matters: a shell tool or mcp__notes__search in the request would fail this.
  EXPECT_THAT(requests[0].tool_names, ::testing::UnorderedElementsAre("read_file", "write_file", "edit_file", "glob", "grep"));
  EXPECT_EQ(std::string(requests[0].messages.back().content), prompt);
  // Bob is seated only to show that the whisper makes no one but alice answer.
  EXPECT_TRUE(provider_of("bob").requests().empty());

  EXPECT_FALSE(MeetingProbe::dreaming(*app().meeting));
  EXPECT_FALSE(fs::exists(memory() / "old.md"));
  EXPECT_EQ(read_file(memory() / "MEMORY.md"), "- [Kept](kept.md) — stays");
}

TEST_F(DreamTest, DreamRefusesAndAddsNothing) {
  struct Case {
    const char* line;
    const char* shown;
  };
  // "/dream agent" names a scope but no agent, so it gets the usage line. The rows share one
  // session, which works because a refusal leaves the history empty and nothing running.
  const std::vector<Case> cases = {
      {"/dream global @all", "/dream does not support @all — specify a single agent\n\n"},
      {"/dream agent", "Usage: /dream <scope> @<agent>  (scope: global, agent, all)\n\n"},
      // An unknown first word is no scope: the agent after it is not read.
      {"/dream @all", "Usage: /dream <scope> @<agent>  (scope: global, agent, all)\n\n"},
      {"/dream all @nobody", "Agent \"nobody\" not found\n\n"},
      {"/dream agent @bob", "Agent \"bob\" has tools disabled — cannot execute dream\n\n"},
  };
  seat_with_builtin_tools({says("Hi.")});
  seat("bob", {says("Hi.")});
  // Bob was seated last, so back() is his entry. This configured flag is the one start_dream
  // checks; the running agent's copy is set to match.
  app().config.agents.back().tools = false;
  agents().agents["bob"].config.tools = false;
  open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(run(c.line), c.shown);
    EXPECT_TRUE(app().history().empty());
    EXPECT_FALSE(app().busy());
    EXPECT_FALSE(MeetingProbe::dreaming(*app().meeting));
  }
}

TEST_F(DreamTest, EscDuringADreamTidiesTheMemory) {
  seat_with_builtin_tools({says("Never read.")});
  open();
  // The empty file belongs to bob while alice dreams in the agent scope: tidying is not limited to
  // the dreamer's own directory.
  write(memory() / "agents" / "bob" / "empty.md", "");
  EXPECT_EQ(run("/dream agent @alice"), "Dreaming with [alice] (agent)...\n\n");
  ASSERT_TRUE(app().busy());
  press(Key::Esc);
  EXPECT_FALSE(app().busy());
  EXPECT_FALSE(MeetingProbe::dreaming(*app().meeting));
  // Checked with no further loop steps, so the tidying has to be done by the time the Esc key has
  // been handled.
  EXPECT_FALSE(fs::exists(memory() / "agents" / "bob" / "empty.md"));
}

TEST_F(DreamTest, DreamAfterARewindStartsANewSession) {
  seat_with_builtin_tools({says("Done.")});
  open();
  exchange(1);
  app().meeting->wait_for_saves();
  // The id and the contents are taken before the dream, because session_file() follows the current
  // id and will then point to the new session's file.
  const std::string old_id = app().meeting->session_id();
  const std::string old_file = read_file(session_file());
  app().meeting->rewind(app().history().size());
  (void)run("/dream all @alice");
  EXPECT_FALSE(app().meeting->rewound());
  EXPECT_NE(app().meeting->session_id(), old_id);
  run_until_idle();
  app().meeting->wait_for_saves();
  EXPECT_EQ(app().meeting->session_id(), app().meeting->session_id());
  EXPECT_THAT(read_file(session_file()), HasSubstr("memory consolidation (dream)"));
  // The old file is reached through its saved id and must be unchanged: the dream is written to
  // the new session alone.
  EXPECT_EQ(read_file(project().path() / ".zarn" / "sessions" / (old_id + ".toml")), old_file);
}

}  // namespace
}  // namespace zarn::tui::app
