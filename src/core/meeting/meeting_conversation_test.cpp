// What the meeting does to the conversation as a whole: starting it again, taking a stored one,
// cutting it back, a dream, the compaction it decides on, and the lines it refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/paths.hpp"
#include "core/memory/prompts.hpp"
#include "core/meeting/meeting_probe_test_support.hpp"
#include "core/meeting/meeting_test_support.hpp"
#include "platform/fs/file_note.hpp"
#include "tools/builtin/activate_skill.hpp"
#include "tools/builtin/builtin_tool_set.hpp"

namespace zarn::core::meeting {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

llm::ChatMessage user(std::string text) {
  return {.role = llm::MessageRole::User, .content = std::move(text), .addressee = "a"};
}
llm::ChatMessage answer(std::string text, std::uint32_t prompt) {
  llm::ChatMessage message = llm::assistant_message(std::move(text), "a");
  message.usage = llm::TokenUsage{prompt, 1, prompt + 1};
  return message;
}
// What activate_skill handed the model for `skill`.
llm::ChatMessage skill_delivered(const std::string& skill) {
  return {.role = llm::MessageRole::Tool,
          .content = "<skill_content name=\"" + skill + "\">\nsteps\n</skill_content>",
          .agent_name = "activate_skill",
          .tool_call_id = "t1"};
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class MeetingConversation : public MeetingTest {
 protected:
  fs::path sessions() const { return config::sessions_directory(project_.path()); }
  fs::path file_of(const std::string& id) const { return persistence::session_file_path(sessions(), id); }

  // A saved session as the store writes it.
  void write_session(const std::string& id, const std::vector<llm::ChatMessage>& conversation) {
    auto file = persistence::build_session_file({"a"}, id, project_.path(), conversation,
                                                std::chrono::system_clock::now() - 1h, {});
    ASSERT_TRUE(persistence::write_session_file(file_of(id), file).has_value());
  }
  // "role:agent:content" of each message the meeting handed back to be shown again.
  static std::vector<std::string> shown(std::span<const llm::ChatMessage> conversation) {
    std::vector<std::string> out;
    for (const llm::ChatMessage& message : conversation) {
      out.push_back(std::string(llm::role_word(message.role)) + ":" + message.agent_name.value_or("-") + ":" +
                    std::string(message.content.view()));
    }
    return out;
  }
  bool resume(const std::string& id) {
    auto resumed = meeting_->resume(id);
    EXPECT_TRUE(resumed.has_value()) << (resumed ? "" : resumed.error().message());
    return resumed.has_value();
  }

  // a holds the built-in tools, with the skills "git" and "pdf" to activate.
  void seat_a_with_skills(std::vector<ScriptedReply> replies) {
    tools::builtin::SkillPathMap skills;
    for (const char* name : {"git", "pdf"}) {
      const fs::path dir = project_.path() / "skills" / name;
      fs::create_directories(dir);
      std::ofstream(dir / "SKILL.md") << "Use " << name << ".";
      skills[name] = {.location = dir / "SKILL.md", .directory = dir};
    }
    auto set = tools::builtin::build_builtin_tool_set(project_.path(), true, std::move(skills));
    skill_tool_ = dynamic_cast<const tools::builtin::ActivateSkillTool*>(set->tools.at("activate_skill").get());
    seat("a", std::move(replies), std::move(set));
  }
  // Whether activating the skill now hands over its instructions, as the first time in a
  // conversation (the call itself activates it).
  bool delivers(std::string_view skill) const {
    auto result = skill_tool_->run({{"name", skill}});
    return result && result->content.starts_with("<skill_content");
  }

  // For the next case of a table: no meeting, nobody seated.
  void start_over() {
    meeting_.reset();
    config_ = {};
    setup_ = {};
    providers_.clear();
    sink_ = {};
  }

  const tools::builtin::ActivateSkillTool* skill_tool_ = nullptr;
};

// /clear's meeting call: a new id, an empty conversation that nobody answered yet, the tools
// forgetting the old one; the old file stays as it was and nothing is written before the next
// message, which the new session keeps.
TEST_F(MeetingConversation, ClearStartsAnEmptyConversationUnderANewId) {
  seat_a_with_skills({says("hi", 3, 4), says("again")});
  Meeting& meeting = open();
  say("@a hello");
  meeting.run_until_idle();
  ASSERT_TRUE(delivers("pdf"));
  ASSERT_FALSE(delivers("pdf"));
  const std::string old_id = meeting.session_id();
  const auto created = std::chrono::system_clock::now() + 1h;

  ASSERT_TRUE(meeting.clear(created));
  const std::string new_id = meeting.session_id();
  EXPECT_NE(new_id, old_id);
  EXPECT_THAT(new_id, MatchesRegex("[0-9a-f]{8}"));
  EXPECT_EQ(meeting.created_at(), created);
  EXPECT_TRUE(meeting.history().empty());
  EXPECT_TRUE(meeting.usage_by_agent().empty());
  EXPECT_FALSE(MeetingProbe::last_agent(meeting).has_value());
  EXPECT_TRUE(delivers("pdf")) << "the tools forgot the old conversation";
  auto kept = persistence::load_session(sessions(), old_id);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->messages.size(), 2u);
  EXPECT_FALSE(fs::exists(file_of(new_id))) << "nothing is written before the first message";

  say("@b again");
  ASSERT_TRUE(meeting.start_next_agent());
  EXPECT_FALSE(meeting.clear(created)) << "refused while a run goes on";
  meeting.run_until_idle();
  EXPECT_EQ(meeting.session_id(), new_id);
  EXPECT_THAT(saved(), ElementsAre("user:-:@b again", "assistant:b:ok"));
}

// A stored conversation comes with each agent's last recorded usage, the last speaker, and the
// skills it activated; the tools forget any other. Nothing is written until the next message,
// which keeps its file.
TEST_F(MeetingConversation, ResumeTakesTheConversationItsUsageAndItsSkills) {
  seat_a_with_skills({says("again")});
  Meeting& meeting = open();
  write_session("old1", {user("@a first"), skill_delivered("pdf"), answer("one", 10), user("@a second"),
                         answer("two", 30)});
  const std::string stored = read_text(file_of("old1"));
  ASSERT_TRUE(delivers("git"));

  const auto resumed = meeting.resume("old1");
  ASSERT_TRUE(resumed.has_value()) << resumed.error().message();
  EXPECT_THAT(shown(*resumed), ElementsAre("user:-:@a first", "tool:activate_skill:<skill_content name=\"pdf\">\nsteps\n</skill_content>",
                                           "assistant:a:one", "user:-:@a second", "assistant:a:two"));
  EXPECT_EQ(resumed->data(), meeting.history().data()) << "the conversation taken, not a copy";
  EXPECT_EQ(resumed->front().addressee, "a");
  meeting.wait_for_saves();
  EXPECT_EQ(read_text(file_of("old1")), stored) << "a resume alone writes nothing";
  EXPECT_EQ(meeting.session_id(), "old1");
  ASSERT_EQ(meeting.history().size(), 5u);
  EXPECT_EQ(meeting.usage_by_agent().at("a").prompt_tokens, 30u) << "the last turn, not the sum";
  EXPECT_EQ(MeetingProbe::last_agent(meeting), "a");
  EXPECT_FALSE(delivers("pdf")) << "activated in the stored conversation";
  EXPECT_TRUE(delivers("git")) << "activated only in the one before";

  say("unaddressed goes to a");
  meeting.run_until_idle();
  EXPECT_EQ(meeting.session_id(), "old1");
  const std::vector<std::string> kept = saved();
  ASSERT_EQ(kept.size(), 7u);
  EXPECT_EQ(kept.back(), "assistant:a:again");

  say("@b busy");
  ASSERT_TRUE(meeting.start_next_agent());
  const auto refused = meeting.resume("old1");
  ASSERT_FALSE(refused.has_value()) << "refused while a run goes on";
  EXPECT_EQ(refused.error().message(), "an agent is still answering");
  meeting.run_until_idle();
}

// Another terminal resumes the session this meeting has open and leaves without a word, or
// after clearing: the file is byte for byte what this meeting wrote, so this meeting goes on
// saving into it under its id, with no report of a move.
TEST_F(MeetingConversation, AResumeElsewhereLeavesTheFileToTheMeetingThatHasItOpen) {
  seat("a", {says("one"), says("two"), says("three")});
  Meeting& meeting = open();
  say("@a first");
  meeting.run_until_idle();
  meeting.wait_for_saves();
  const std::string id = meeting.session_id();
  const std::string written = read_text(file_of(id));
  const auto stamp = platform::fs::file_stamp(file_of(id));

  for (const bool clear_after : {false, true}) {
    SCOPED_TRACE(clear_after ? "resumed, then cleared" : "resumed");
    RecordingSink other_sink;
    {
      Meeting other(config_, MeetingSetup{.agents = setup_}, MeetingOptions{.working_directory = project_.path()},
                    other_sink);
      const auto resumed = other.resume(id);
      ASSERT_TRUE(resumed.has_value()) << resumed.error().message();
      if (clear_after) {
        ASSERT_TRUE(other.clear(std::chrono::system_clock::now()));
      }
      EXPECT_TRUE(other.leave(kLeaveSaveWait));
    }
    EXPECT_EQ(read_text(file_of(id)), written);
    EXPECT_EQ(platform::fs::file_stamp(file_of(id)), stamp);
    EXPECT_TRUE(other_sink.save_reports.empty());
  }

  say("@a second");
  meeting.run_until_idle();
  meeting.wait_for_saves();
  EXPECT_EQ(meeting.session_id(), id);
  EXPECT_TRUE(sink_.save_reports.empty()) << sink_.save_reports.front();
  EXPECT_THAT(saved(), ElementsAre("user:-:@a first", "assistant:a:one", "user:-:@a second", "assistant:a:two"));
}

// A session that does not load leaves the conversation as it was and says why; so does an id
// that could name a file outside the sessions folder, before anything is read.
TEST_F(MeetingConversation, ResumeOfASessionThatDoesNotLoadChangesNothing) {
  seat_a_with_skills({says("hi")});
  Meeting& meeting = open();
  say("@a hello");
  meeting.run_until_idle();
  const std::string id = meeting.session_id();
  const std::vector<std::string> before = shown(meeting.history());
  fs::create_directories(sessions());
  std::ofstream(file_of("cut")) << "[session]\nid = \"cu";
  std::ofstream(project_.path() / ".zarn" / "outside.toml") << "[session]\nid = \"outside\"\n";

  for (const std::string& asked : {std::string("missing"), std::string("cut"), std::string("../outside")}) {
    SCOPED_TRACE(asked);
    const auto resumed = meeting.resume(asked);
    ASSERT_FALSE(resumed.has_value());
    EXPECT_FALSE(resumed.error().message().empty());
    EXPECT_EQ(meeting.session_id(), id);
    EXPECT_EQ(shown(meeting.history()), before);
  }
  EXPECT_EQ(meeting.resume("../outside").error().message(),
            persistence::PersistenceError::invalid_id().message());
}

// Cutting back keeps the usage and skills of what is left; nothing is written until the next
// message, which starts a session of its own and leaves the old file as it was.
TEST_F(MeetingConversation, RewindCutsBackAndTheNextMessageStartsANewSession) {
  seat_a_with_skills({says("instead")});
  Meeting& meeting = open();
  write_session("long", {user("@a one"), skill_delivered("pdf"), answer("1", 5), user("@a two"), answer("2", 7),
                         user("@a three"), answer("3", 9)});
  ASSERT_TRUE(resume("long"));
  meeting.wait_for_saves();
  const std::string before = read_text(file_of("long"));

  const auto kept = meeting.rewind(3);
  ASSERT_TRUE(kept.has_value());
  EXPECT_THAT(shown(*kept), ElementsAre("user:-:@a one", "tool:activate_skill:<skill_content name=\"pdf\">\nsteps\n</skill_content>",
                                        "assistant:a:1"));
  EXPECT_EQ(kept->data(), meeting.history().data());
  EXPECT_TRUE(meeting.rewound());
  ASSERT_EQ(meeting.history().size(), 3u);
  EXPECT_EQ(meeting.usage_by_agent().at("a").prompt_tokens, 5u);
  EXPECT_FALSE(delivers("pdf")) << "still activated in what is kept";
  EXPECT_THAT(shown(meeting.rewind(1).value()), ElementsAre("user:-:@a one"));
  EXPECT_TRUE(meeting.usage_by_agent().empty());
  EXPECT_FALSE(MeetingProbe::last_agent(meeting).has_value());
  EXPECT_TRUE(delivers("pdf")) << "its activation was cut off";
  meeting.wait_for_saves();
  EXPECT_EQ(read_text(file_of("long")), before);

  say("@a instead");
  ASSERT_TRUE(meeting.start_next_agent());
  EXPECT_FALSE(meeting.rewind(1).has_value()) << "refused while a run goes on";
  meeting.run_until_idle();
  EXPECT_FALSE(meeting.rewound());
  EXPECT_NE(meeting.session_id(), "long");
  EXPECT_THAT(saved(), ElementsAre("user:-:@a one", "user:-:@a instead", "assistant:a:instead"));
  EXPECT_EQ(read_text(file_of("long")), before) << "the old file keeps the conversation from before the rewind";
}

class MeetingDream : public MeetingConversation {
 protected:
  // a with the built-in tools of the project, and one tool of a server beside them.
  void seat_dreamer(std::vector<ScriptedReply> replies) {
    auto set = tools::builtin::build_builtin_tool_set(project_.path(), true, {});
    set->definitions.push_back({.name = "mcp__notes__search", .description = "Search notes", .parameters = {}});
    seat("a", std::move(replies), std::move(set));
  }
  fs::path memory() const { return project_.path() / ".zarn" / "memory"; }
  void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
};

TEST_F(MeetingDream, ADreamWhispersTheInstructionOffersOnlyTheFileToolsAndTidiesAtTheEnd) {
  seat_dreamer({says("Merged two notes.")});
  Meeting& meeting = open();
  write(memory() / "old.md", "");
  write(memory() / "MEMORY.md", "- [Old](old.md) — gone\n- [Kept](kept.md) — stays\n");
  write(memory() / "kept.md", "kept");

  ASSERT_TRUE(meeting.start_dream("a", memory::MemoryScope::Global));
  EXPECT_TRUE(MeetingProbe::dreaming(meeting));
  EXPECT_TRUE(meeting.run_active());
  const std::string prompt = memory::build_dream_prompt(memory::MemoryScope::Global, "a");
  const llm::ChatMessage& whisper = meeting.history().back();
  EXPECT_EQ(whisper.content, prompt);
  EXPECT_EQ(whisper.addressee, "a");
  EXPECT_EQ(whisper.whisper_targets, std::vector<std::string>{"a"});
  EXPECT_EQ(meeting.whisper_targets(), std::vector<std::string>{"a"});
  ASSERT_TRUE(meeting.hidden_tools().has_value());
  EXPECT_THAT(*meeting.hidden_tools(), Contains("shell"));
  EXPECT_THAT(*meeting.hidden_tools(), Contains("mcp__notes__search"));
  EXPECT_THAT(*meeting.hidden_tools(), Not(Contains("read_file")));
  EXPECT_TRUE(fs::exists(memory() / "old.md")) << "tidied only at the end";

  meeting.run_until_idle();
  const auto requests = providers_.at("a")->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_THAT(requests[0].tool_names, UnorderedElementsAre("read_file", "write_file", "edit_file", "glob", "grep"));
  EXPECT_EQ(requests[0].messages.back().content, prompt);
  EXPECT_TRUE(providers_.at("b")->requests().empty());
  EXPECT_FALSE(MeetingProbe::dreaming(meeting));
  EXPECT_FALSE(fs::exists(memory() / "old.md"));
  EXPECT_EQ(read_text(memory() / "MEMORY.md"), "- [Kept](kept.md) — stays");
}

TEST_F(MeetingDream, ACancelledDreamTidiesTooAndARefusedOneChangesNothing) {
  seat_dreamer({says("Never read.")});
  Meeting& meeting = open();
  write(memory() / "agents" / "b" / "empty.md", "");
  EXPECT_FALSE(meeting.start_dream("zed", memory::MemoryScope::All));
  EXPECT_TRUE(meeting.history().empty());
  EXPECT_FALSE(MeetingProbe::dreaming(meeting));

  ASSERT_TRUE(meeting.start_dream("a", memory::MemoryScope::Agent));
  EXPECT_FALSE(meeting.start_dream("b", memory::MemoryScope::Agent)) << "refused while a run goes on";
  EXPECT_EQ(meeting.history().size(), 1u);
  ASSERT_TRUE(meeting.cancel_run());
  EXPECT_FALSE(MeetingProbe::dreaming(meeting));
  EXPECT_FALSE(fs::exists(memory() / "agents" / "b" / "empty.md"));
}

TEST_F(MeetingDream, ADreamAfterARewindGoesIntoASessionOfItsOwn) {
  seat_dreamer({says("Done."), says("Dreamt.")});
  Meeting& meeting = open();
  say("@a hi");
  meeting.run_until_idle();
  meeting.wait_for_saves();
  const std::string old_id = meeting.session_id();
  const std::string old_file = read_text(file_of(old_id));
  ASSERT_TRUE(meeting.rewind(meeting.history().size()));
  ASSERT_TRUE(meeting.start_dream("a", memory::MemoryScope::All));
  EXPECT_FALSE(meeting.rewound());
  EXPECT_NE(meeting.session_id(), old_id);
  meeting.run_until_idle();
  EXPECT_THAT(saved().at(2), HasSubstr("memory consolidation (dream)"));
  EXPECT_EQ(read_text(file_of(old_id)), old_file);
}

class MeetingCompaction : public MeetingConversation {
 protected:
  // Runs the compaction the meeting wants now, if any; the notices it told, one a line.
  std::optional<std::string> compact_due() {
    const auto job = meeting_->take_compaction();
    if (!job) return std::nullopt;
    std::string notices = job->agent + (job->automatic ? " automatic:" : ":");
    const auto write = [&](compact::NoticeKind, std::string_view text) {
      notices += "\n" + std::string(text);
      return true;
    };
    EXPECT_TRUE(meeting_->compact(*job, write));
    return notices;
  }
};

// A run whose prompt reached the threshold makes a compaction due; it runs with the first agent
// of the reply order once nobody works or waits, and is dropped whatever the outcome.
TEST_F(MeetingCompaction, ARunPastTheThresholdMakesACompactionDue) {
  struct Case {
    std::uint32_t prompt_tokens;
    bool due;
  };
  for (const Case c : {Case{999, false}, Case{1000, true}, Case{1200, true}}) {
    SCOPED_TRACE(c.prompt_tokens);
    start_over();
    seat("a", {says("Short.", 10), says("Long.", c.prompt_tokens), says("The summary.")});
    config_.settings.auto_compact_threshold = 1000;
    config_.settings.compact_keep_rounds = 1;
    Meeting& meeting = open();
    for (const char* line : {"@a one", "@a two"}) {
      say(line);
      meeting.run_until_idle();
    }
    EXPECT_EQ(MeetingProbe::compaction_due(meeting), c.due);
    const auto notices = compact_due();
    EXPECT_FALSE(MeetingProbe::compaction_due(meeting));
    if (c.due) {
      ASSERT_TRUE(notices.has_value());
      EXPECT_THAT(*notices, StartsWith("a automatic:\nCompacting with [a]...\n⚡ Session compacted (4 msgs → 3 msgs)"));
      EXPECT_EQ(meeting.history()[0].content, "[Session History Summary]\nThe summary.");
    } else {
      EXPECT_FALSE(notices.has_value());
      EXPECT_EQ(meeting.history().size(), 4u);
    }
  }
}

// The terminal session compacts on a thread of its own while its loop goes on reading what the
// sink wrote. A compaction whose save finds the file changed by another process moves the session
// to a new id; that report must wait for the loop's report_saves, never reach the sink from the
// compacting thread (the thread sanitizer sees the sink's vector written there and read here).
TEST_F(MeetingCompaction, ACompactionOnItsOwnThreadLeavesTheMovedSessionToTheDrivingThread) {
  seat("a", {says("one"), says("two"), says("The summary.")});
  config_.settings.compact_keep_rounds = 1;
  Meeting& meeting = open();
  for (const char* line : {"@a one", "@a two"}) {
    say(line);
    meeting.run_until_idle();
  }
  meeting.wait_for_saves();
  const std::string id = meeting.session_id();
  write_session(id, {user("@a written by another process")});
  const std::string theirs = read_text(file_of(id));

  meeting.request_compaction("a");
  const auto job = meeting.take_compaction();
  ASSERT_TRUE(job.has_value());
  std::atomic<bool> done{false};
  std::string notices;
  std::thread compacting([&] {
    const auto write = [&](compact::NoticeKind, std::string_view text) {
      notices += std::string(text) + "\n";
      return true;
    };
    EXPECT_TRUE(meeting.compact(*job, write));
    done = true;
  });
  std::size_t seen = 0;
  while (!done) {
    seen = std::max(seen, sink_.save_reports.size());  // what the loop's flush reads meanwhile
    std::this_thread::yield();
  }
  compacting.join();
  EXPECT_EQ(seen, 0u);
  EXPECT_TRUE(sink_.save_reports.empty()) << "told on the compacting thread: " << sink_.save_reports.front();
  EXPECT_THAT(notices, HasSubstr("Session compacted"));

  meeting.report_saves();
  ASSERT_EQ(sink_.save_reports.size(), 1u);
  EXPECT_THAT(sink_.save_reports[0], StartsWith("moved " + id + " to "));
  EXPECT_EQ(sink_.report_threads[0], std::this_thread::get_id());
  EXPECT_NE(meeting.session_id(), id);
  EXPECT_EQ(read_text(file_of(id)), theirs) << "the other process's file is left as it is";
  EXPECT_EQ(meeting.history().front().content, "[Session History Summary]\nThe summary.");
  EXPECT_EQ(saved().size(), meeting.history().size()) << "the compacted conversation under the new id";
}

// The due compaction waits while an agent is still queued; a failed automatic one is dropped
// and changes nothing.
TEST_F(MeetingCompaction, ADueCompactionWaitsForTheQueueAndAFailureIsDropped) {
  seat("a", {says("Long.", 5000), says("   \n")});
  seat("b", {says("Me too.")});
  config_.settings.auto_compact_threshold = 1000;
  config_.settings.compact_keep_rounds = 0;
  Meeting& meeting = open();
  say("@a @b go");
  ASSERT_TRUE(meeting.start_next_agent());
  while (meeting.handle_next_event() != Step::RunEnded) {
  }
  EXPECT_TRUE(MeetingProbe::compaction_due(meeting));
  EXPECT_EQ(compact_due(), std::nullopt) << "b is still to answer";
  EXPECT_TRUE(MeetingProbe::compaction_due(meeting));
  meeting.run_until_idle();
  const auto before = meeting.history();
  EXPECT_THAT(compact_due().value_or(""), HasSubstr("Compact failed: Compact produced empty summary"));
  EXPECT_FALSE(MeetingProbe::compaction_due(meeting));
  EXPECT_EQ(meeting.history(), before);
}

// An asked-for compaction goes first; its success also settles a due one, its failure does not.
TEST_F(MeetingCompaction, ARequestGoesFirstAndOnlyItsSuccessSettlesTheDueOne) {
  seat("a", {says("Long.", 5000), says("   \n"), says("The summary.")});
  config_.settings.auto_compact_threshold = 1000;
  config_.settings.compact_keep_rounds = 0;
  Meeting& meeting = open();
  say("@a go");
  meeting.run_until_idle();
  ASSERT_TRUE(MeetingProbe::compaction_due(meeting));

  meeting.request_compaction("b");
  meeting.request_compaction("a");  // replaces the one not yet taken
  EXPECT_EQ(MeetingProbe::compaction_request(meeting), "a");
  EXPECT_THAT(compact_due().value_or(""), StartsWith("a:\n"));
  EXPECT_FALSE(MeetingProbe::compaction_request(meeting).has_value());
  EXPECT_TRUE(MeetingProbe::compaction_due(meeting)) << "the asked-for one failed";
  meeting.request_compaction("a");
  EXPECT_THAT(compact_due().value_or(""), HasSubstr("Session compacted"));
  EXPECT_FALSE(MeetingProbe::compaction_due(meeting));
  EXPECT_EQ(compact_due(), std::nullopt);
}

// A leading @name or #name of no agent is a typo: the meeting names it, keeps nothing, and says
// so before anything else, a run going on included. Prompt mode's meeting also refuses a line
// that names nobody.
TEST_F(MeetingConversation, ALineForNoAgentIsRefusedBeforeAnythingElse) {
  struct Case {
    const char* line;
    bool require_addressee;
    std::optional<SubmitError::Kind> refused;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"@zed hi", false, SubmitError::Kind::UnknownAddressee, "No agent named zed (agents: a, b, c)"},
      {"#zed hi", false, SubmitError::Kind::UnknownAddressee, "No agent named zed (agents: a, b, c)"},
      {"@zed hi", true, SubmitError::Kind::UnknownAddressee, "No agent named zed (agents: a, b, c)"},
      {"hello", true, SubmitError::Kind::Unaddressed, "Prompt mode requires @agent or @all addressing"},
      {"hello", false, std::nullopt, ""},
      {"@a hi", true, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line) + (c.require_addressee ? " (addressee required)" : ""));
    start_over();
    open();
    meeting_ = std::make_unique<Meeting>(
        config_, MeetingSetup{.agents = setup_},
        MeetingOptions{.working_directory = project_.path(), .require_addressee = c.require_addressee}, sink_);
    Meeting& meeting = *meeting_;
    const auto parsed = meeting.parse(c.line);
    ASSERT_TRUE(parsed.has_value());
    const auto refusal = meeting.addressing_refusal(*parsed);
    ASSERT_EQ(refusal.has_value(), c.refused.has_value());
    if (refusal) {
      EXPECT_EQ(refusal->kind, *c.refused);
      EXPECT_EQ(refusal->message(), c.message);
    }
    auto submitted = meeting.submit(*parsed, c.line);
    ASSERT_EQ(submitted.has_value(), !c.refused.has_value());
    if (!submitted) {
      EXPECT_EQ(submitted.error().kind, *c.refused);
      EXPECT_EQ(submitted.error().message(), c.message);
      EXPECT_TRUE(meeting.history().empty());
      EXPECT_TRUE(meeting.session_id().empty()) << "nothing was saved, which would have drawn the id";
      continue;
    }
    ASSERT_TRUE(meeting.start_next_agent());
    auto typo = meeting.submit(*meeting.parse("@zed later"), "@zed later");
    ASSERT_FALSE(typo.has_value());
    EXPECT_EQ(typo.error().kind, SubmitError::Kind::UnknownAddressee) << "told before the run going on";
    auto busy = meeting.submit(*meeting.parse("@b later"), "@b later");
    ASSERT_FALSE(busy.has_value());
    EXPECT_EQ(busy.error().kind, SubmitError::Kind::RunActive);
    meeting.run_until_idle();
    EXPECT_EQ(meeting.history().size(), 2u);
  }
}

}  // namespace
}  // namespace zarn::core::meeting
