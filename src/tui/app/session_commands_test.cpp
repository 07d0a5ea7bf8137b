// /resume, /rewind and the transcript replay over saved session files written as the store
// writes them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/persistence/session_file.hpp"
#include "core/persistence/store.hpp"
#include "core/persistence/store_test_support.hpp"
#include "core/persistence/timestamp.hpp"
#include "support/scoped_env.hpp"
#include "tools/builtin/catalogue.hpp"
#include "tui/app/app_test_support.hpp"
#include "tui/app/keys.hpp"
#include "tui/app/replay.hpp"
#include "tui/app/session_commands.hpp"

namespace zarn::tui::app {
namespace {

namespace persistence = core::persistence;
using namespace std::chrono_literals;
using platform::terminal::Key;
using test_support::says;
using ::testing::HasSubstr;
using ::testing::Not;

// The addressee is set on the message itself, so a text needs no "@alice" in it to be addressed to
// alice.
llm::ChatMessage user(std::string text, std::string addressee = "alice") {
  return {.role = llm::MessageRole::User, .content = std::move(text), .addressee = std::move(addressee)};
}
// A prompt count of 0 leaves the usage unset. Otherwise one answer token is assumed: 10 gives 10
// prompt, 1 answer and 11 in total.
llm::ChatMessage answer(std::string agent, std::string text, std::uint32_t prompt = 0) {
  llm::ChatMessage message = llm::assistant_message(std::move(text), std::move(agent));
  if (prompt) message.usage = llm::TokenUsage{prompt, 1, prompt + 1};
  return message;
}
// The tool's name goes into agent_name, where the replay looks for it. No outcome is set, so the
// message counts as a result the tool gave. The call id is always "t1", the id a test must use for
// a call that belongs to it.
llm::ChatMessage tool_result(std::string tool, std::string text) {
  return {.role = llm::MessageRole::Tool, .content = std::move(text), .agent_name = std::move(tool), .tool_call_id = "t1"};
}

// Reads in binary, so that comparing two reads compares the bytes of the file, line ends included.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Each test seats its agents and calls open() before it writes a session, as write_session asks
// the app's meeting for the sessions folder.
class SessionCommandsTest : public ::testing::Test, protected test_support::SessionFixture {
 protected:
  // A saved session as the store writes it, last updated `age` ago.
  std::filesystem::path write_session(const std::string& id, std::vector<llm::ChatMessage> conversation,
                                      std::chrono::minutes age = 0min) {
    // The start is an hour back for every session; only the update time set afterwards tells their
    // ages apart, and the picker's order follows from it.
    auto file = persistence::build_session_file({"alice"}, id, project().path(), conversation,
                                                std::chrono::system_clock::now() - 1h, {});
    file.session.updated_at = std::chrono::system_clock::now() - age;
    const auto path = persistence::session_file_path(app().meeting->sessions_dir(), id);
    // A fatal assertion needs a function that returns void, so a failed write is only recorded
    // here and the path is still returned.
    EXPECT_TRUE(persistence::write_session_file(path, file).has_value());
    return path;
  }
  std::string content_of(std::size_t i) { return std::string(app().history()[i].content.view()); }
};

TEST_F(SessionCommandsTest, ThePickerListsTheTwentyNewestNewestFirst) {
  seat("alice", {});
  open();
  // Session i was updated i minutes ago, so s00 is the newest and s24 the oldest of the numbered
  // ones.
  for (int i = 0; i < 25; ++i) {
    write_session(fmt::format("s{:02}", i), {user(fmt::format("message {}", i))}, std::chrono::minutes(i));
  }
  // At 100 minutes this one is older than all the others. With 26 sessions saved and 20 rows, s20
  // to s24 and this one fall off the end.
  write_session("empty", {}, 100min);
  open_session_picker(app());
  ASSERT_EQ(app().input.popup.kind, PopupKind::SessionPicker);
  ASSERT_EQ(app().input.popup.items.size(), 20u);
  EXPECT_EQ(app().input.popup.selected, 0u);
  EXPECT_EQ(app().input.popup.items[0].name, "s00");
  EXPECT_EQ(app().input.popup.items[19].name, "s19");
  // The time depends on when the test runs, so only its shape is checked; the agent and the
  // preview are exact.
  EXPECT_THAT(app().input.popup.items[3].description, ::testing::MatchesRegex(R"([0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}  \(alice\)  "message 3")"));
}

// The pickers give their times in UTC, whatever zone the user is in.
TEST_F(SessionCommandsTest, PickerTimesAreInUtc) {
  // Locals are destroyed in reverse order, so this one, declared before `zone`, calls tzset()
  // after the scope of the changed TZ has ended. Declared after it, it would read the test's zone
  // once more.
  struct ZoneReadAgainAtExit {
    ~ZoneReadAgainAtExit() { ::tzset(); }
  } const read_again;
  const test::ScopedEnvironmentVariable zone("TZ", "JST-9");  // nine hours east, no zone database needed
  ::tzset();
  seat("alice", {});
  open();
  auto file = persistence::build_session_file({"alice"}, "abcd1234", project().path(),
                                              std::vector<llm::ChatMessage>{user("@alice hi")},
                                              persistence::parse_timestamp("2025-05-06T08:00:00Z").value(), {});
  // Nine hours east this moment is 08:59 on 05-07, so both the day and the hour would give away a
  // local time.
  file.session.updated_at = persistence::parse_timestamp("2025-05-06T23:59:30.900Z").value();
  // The fraction is just below a full second: rounded, the row would read 23:04:06 instead of
  // 23:04:05.
  file.messages[0].created_at = persistence::parse_timestamp("2025-05-06T23:04:05.999Z").value();
  ASSERT_TRUE(
      persistence::write_session_file(persistence::session_file_path(app().meeting->sessions_dir(), "abcd1234"), file));
  open_session_picker(app());
  ASSERT_EQ(app().input.popup.items.size(), 1u);
  EXPECT_EQ(app().input.popup.items[0].description, "05-06 23:59  (alice)  \"@alice hi\"");
  ASSERT_TRUE(resume_session(app(), "abcd1234").has_value());
  open_rewind_picker(app());
  ASSERT_EQ(app().input.popup.items.size(), 1u);
  EXPECT_EQ(app().input.popup.items[0].description, "23:04:05  \"@alice hi\"");
  // Resuming saves the file at once; that save must be over before the fixture and the zone go
  // away.
  app().meeting->wait_for_saves();
}

// Loading shows the conversation again; the next unaddressed message goes to its last speaker and
// into the same file. What the meeting takes of it is told by the meeting's tests.
TEST_F(SessionCommandsTest, ResumeTakesTheConversationAndKeepsSavingIntoItsFile) {
  // One scripted answer is enough, as the loaded messages are not sent again and only one new
  // message is typed.
  seat("alice", {says("again")});
  open();
  const auto path = write_session("old1", {user("@alice first"), answer("alice", "Hello **there**.", 10),
                                           user("@alice second"), answer("alice", "Done.", 30)});
  ASSERT_TRUE(resume_session(app(), "old1").has_value());
  EXPECT_EQ(app().meeting->session_id(), "old1");
  // Both questions and both answers are taken over; the new message is counted on top of these
  // further down.
  ASSERT_EQ(app().history().size(), 4u);
  const std::string shown = screen();
  EXPECT_THAT(shown, HasSubstr("> ● @alice first\n"));
  // The asterisks are gone: the stored answer is rendered as Markdown again, not printed as raw
  // text.
  EXPECT_THAT(shown, HasSubstr("  Hello there.\n"));
  type("unaddressed goes to alice");
  press(Key::Enter);
  run_until_idle();
  // The save may still be running when the app is idle, so the file is read only after the wait.
  app().meeting->wait_for_saves();
  const auto saved = persistence::load_session(app().meeting->sessions_dir(), "old1");
  ASSERT_TRUE(saved.has_value());
  // Four loaded messages, the one typed and its answer make six, and the answer is the last, at
  // index 5.
  ASSERT_EQ(saved->messages.size(), 6u);
  EXPECT_EQ(saved->messages[5].content.view(), "again");
}

// The id names the file every later save writes: one that leaves the sessions folder is refused,
// asked for or stored in the file; a file that does not load is named and left as it was.
TEST_F(SessionCommandsTest, ResumeRefusesBadIdsAndUnreadableFiles) {
  seat("alice", {});
  open();
  // An empty name, the two dot names, and one id with each kind of slash. None of them has a file
  // here, yet the error has to be about the id itself.
  for (const char* id : {"", ".", "..", "../settings", "a\\b"}) {
    const auto resumed = resume_session(app(), id);
    ASSERT_FALSE(resumed.has_value()) << id;
    EXPECT_THAT(resumed.error(), ::testing::EndsWith("invalid session id")) << id;
  }
  // The file gets a harmless name and is written properly; only the id stored inside it is changed
  // afterwards. This reaches the check of the stored id, as the id asked for passes.
  const auto sneaky = write_session("sneaky", {user("hi")});
  std::string text = read_text(sneaky);
  const std::size_t at = text.find("id = \"sneaky\"");
  ASSERT_NE(at, std::string::npos);
  // 13 is the length of the text searched for, id = "sneaky", with its quotes and spaces, so
  // exactly that assignment is replaced.
  text.replace(at, 13, "id = \"../x\"");
  // The temporary stream truncates the file on opening and closes it at the end of the statement,
  // so the full text is on disk before the resume.
  std::ofstream(sneaky, std::ios::binary) << text;
  auto resumed = resume_session(app(), "sneaky");
  ASSERT_FALSE(resumed.has_value());
  EXPECT_THAT(resumed.error(), ::testing::EndsWith("invalid session id"));
  // Taken as a file name, "../x" would lead to x.toml one level above the sessions folder, which
  // is where a save under that id would show up.
  EXPECT_FALSE(std::filesystem::exists(app().meeting->sessions_dir().parent_path() / "x.toml"));

  const auto cut = write_session("cut", {user("hi"), answer("alice", "there")});
  // The text has to be read before the next statement, which empties the file as it opens it.
  const std::string whole = read_text(cut);
  std::ofstream(cut, std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() / 2);
  resumed = resume_session(app(), "cut");
  ASSERT_FALSE(resumed.has_value());
  EXPECT_THAT(resumed.error(), ::testing::StartsWith("Failed to load session cut: "));
  // The damaged file still holds exactly its first half: a failed load neither repairs nor
  // overwrites it.
  EXPECT_EQ(read_text(cut), whole.substr(0, whole.size() / 2));
  // None of the failed attempts above left messages behind in the running session.
  EXPECT_TRUE(app().history().empty());
}

// /rewind lists the user's messages, the latest selected; picking one cuts the conversation back
// before it and puts it in the editor; nothing is saved until the next message, which starts a
// session of its own.
TEST_F(SessionCommandsTest, RewindCutsBackAndTheNextMessageStartsANewSession) {
  seat("alice", {says("new answer")});
  open();
  // The user's messages sit at indices 0, 2 and 4 of the history. The second one has a line break,
  // which the label and the editor treat differently.
  const auto path = write_session("long", {user("@alice one"), answer("alice", "1", 5), user("@alice two\nlines"),
                                           answer("alice", "2", 7), user("@alice three"), answer("alice", "3", 9)});
  ASSERT_TRUE(resume_session(app(), "long").has_value());
  // Resuming starts a save of this very file. Without the wait, `before` could be read ahead of it
  // and the later comparisons would fail for a reason other than the rewind.
  app().meeting->wait_for_saves();
  const std::string before = read_text(path);
  (void)screen();
  open_rewind_picker(app());
  ASSERT_EQ(app().input.popup.kind, PopupKind::RewindPicker);
  ASSERT_EQ(app().input.popup.items.size(), 3u);
  // Three rows, so the last one, index 2, is selected: the user's latest message.
  EXPECT_EQ(app().input.popup.selected, 2u);
  EXPECT_THAT(app().input.popup.items[1].description, HasSubstr("\"@alice two lines\""));
  // One step up goes from the third message to the second, whose history index is 2. The cut
  // therefore keeps the messages at 0 and 1.
  press(Key::Up);
  press(Key::Enter);
  // The editor gets the message as it was written, with its line break, not the shortened one-line
  // label of the picker.
  EXPECT_EQ(app().input.textarea.text(), "@alice two\nlines");
  ASSERT_EQ(app().history().size(), 2u);
  EXPECT_TRUE(app().meeting->rewound());
  EXPECT_THAT(screen(), HasSubstr("Rewound to selected message"));
  // The rewind alone has not touched the file, which still holds all six messages.
  EXPECT_EQ(read_text(path), before);

  // The editor still holds the message put back by the rewind; without the reset the new text
  // would be added to it.
  app().input.reset();
  type("@alice instead");
  press(Key::Enter);
  run_until_idle();
  // Both the old file and the new one are read below, so any save has to be finished first.
  app().meeting->wait_for_saves();
  EXPECT_EQ(read_text(path), before) << "the old file keeps the conversation from before the rewind";
  EXPECT_NE(app().meeting->session_id(), "long");
  const auto saved = persistence::load_session(app().meeting->sessions_dir(), app().meeting->session_id());
  ASSERT_TRUE(saved.has_value());
  // The two messages kept by the rewind, the one typed and its answer: the new session's file
  // starts with the kept part, not just with the new message.
  EXPECT_EQ(saved->messages.size(), 4u);
}

TEST_F(SessionCommandsTest, ReplayShowsOneHeaderPerSpeakerAndCutsLongOutput) {
  seat("alice", {});
  open();
  std::string output;
  // Numbered from 0, so the 200 lines shown end at "out 199", and "out 200" to "out 249" are the
  // 50 the notice counts.
  for (int i = 0; i < 250; ++i) output += fmt::format("out {}\n", i);
  llm::ChatMessage calling = answer("alice", "Let me look.");
  // The call has the id that tool_result gives its message, so the two form one round.
  calling.tool_calls = std::vector<llm::ToolCall>{{.id = "t1", .name = "shell", .arguments = R"({"command":"ls"})"}};
  // The output already ends in a line break, so the one added here makes the blank line that sets
  // the note apart. The note goes to the summary row and is not counted among the lines. The
  // system message at the end must leave no trace.
  std::vector<llm::ChatMessage> conversation{user("@alice look"), calling, tool_result("shell", output + "\n(exit code 0)"),
                                             answer("alice", "Found it."),
                                             {.role = llm::MessageRole::System, .content = "system text"}};
  const auto file = persistence::build_session_file({"alice"}, "r", project().path(), conversation,
                                                    std::chrono::system_clock::now(), {});
  // The conversation is turned into the file's form and back, without touching the disk, so the
  // replay gets its messages as a resume would.
  replay_transcript(app(), core::persistence::conversation_from(file));
  const std::string shown = screen();
  // The first and the last place found are the same when the header stands there once. A tool
  // message between two answers does not change the speaker.
  EXPECT_EQ(shown.find("[alice]"), shown.rfind("[alice]")) << "a second header across the tool round:\n" << shown;
  EXPECT_THAT(shown, HasSubstr("⚡ shell(command=\"ls\")"));
  EXPECT_THAT(shown, HasSubstr("    out 199\n"));
  EXPECT_THAT(shown, Not(HasSubstr("out 200")));
  EXPECT_THAT(shown, HasSubstr("    ... (50 more lines omitted)\n"));
  EXPECT_THAT(shown, HasSubstr("⎿  exit code 0\n"));
  EXPECT_THAT(shown, HasSubstr("  Found it.\n"));
  EXPECT_THAT(shown, Not(HasSubstr("system text")));
}

// Shell, fetch and MCP tools show their output in a box, as they did live; every other tool,
// each one the catalogue knows included, only its summary row.
TEST_F(SessionCommandsTest, ReplayBoxesTheOutputOfTheToolsTheCatalogueSaysShowIt) {
  seat("alice", {});
  open();
  // One name is known by its prefix alone and one is not known at all; the catalogue adds the
  // built-in ones.
  std::vector<std::string> names{"mcp__files_list", "not_a_tool"};
  for (const auto& facts : tools::builtin::builtin_tool_facts()) names.emplace_back(facts.name);
  for (const std::string& tool : names) {
    SCOPED_TRACE(tool);
    // The expected tools are spelled out here and not asked of the catalogue, so a tool that gains
    // or loses its box there has to be changed here as well.
    const bool boxed = tool == "shell" || tool == "fetch_url" || tool.starts_with("mcp__");
    EXPECT_EQ(tools::builtin::shows_output_box(tool), boxed);
    // A lone result without the call before it is enough, since the replay of a tool message reads
    // nothing but that message. The last line, after the blank one, is the note.
    const std::vector<llm::ChatMessage> conversation{tool_result(tool, "first line\nsecond line\n\n(2 lines)")};
    const auto file = persistence::build_session_file({"alice"}, "r", project().path(), conversation,
                                                      std::chrono::system_clock::now(), {});
    replay_transcript(app(), core::persistence::conversation_from(file));
    // All tools share one app, so the check for a missing box rests on screen() giving only what
    // was added since the call before; a box of an earlier tool would otherwise be found again.
    const std::string shown = screen();
    // The note shows up for every tool, boxed or not, as the summary row is pushed in both cases.
    EXPECT_THAT(shown, HasSubstr("2 lines"));
    EXPECT_EQ(shown.find("    first line\n    second line\n") != std::string::npos, boxed) << shown;
  }
}

}  // namespace
}  // namespace zarn::tui::app
