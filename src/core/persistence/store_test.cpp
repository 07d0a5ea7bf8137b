#include "core/persistence/store.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/persistence/error_test_support.hpp"
#include "core/persistence/session_reader.hpp"
#include "core/persistence/session_saver.hpp"
#include "core/persistence/store_test_support.hpp"
#include "core/persistence/uuid.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/read_file.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace zarn::core::persistence {
namespace {

namespace stdfs = std::filesystem;
using llm::ChatMessage;

class Store : public ::testing::Test {
 protected:
  static Timestamp at(std::string_view text) { return parse_timestamp(text).value(); }

  static ChatMessage user(std::string content) {
    ChatMessage message;
    message.content = std::move(content);
    return message;
  }

  // Writes a session file whose stored id may differ from its name.
  void put(const std::string& name, const std::string& id, std::string_view updated_at,
           const std::vector<ChatMessage>& conversation = {}) {
    SessionFile file = build_session_file({"alice"}, id, "/p", conversation, at("2025-01-01T00:00:00Z"), {});
    file.session.updated_at = at(updated_at);
    ASSERT_TRUE(write_session_file(dir_ / name, file).has_value());
  }

  std::vector<std::string> listed_ids() {
    auto rows = list_sessions(dir_);
    EXPECT_TRUE(rows.has_value());
    std::vector<std::string> ids;
    for (const SessionSummary& row : rows.value_or(std::vector<SessionSummary>{})) ids.push_back(row.id);
    return ids;
  }

  zarn::test::TempDir scratch_;
  const stdfs::path dir_ = scratch_.path();
};

TEST(Uuid, TextCarriesVersionAndVariant) {
  UuidBytes bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0xF0 + i);
  EXPECT_EQ(uuid_v4_text(bytes), "f0f1f2f3-f4f5-46f7-b8f9-fafbfcfdfeff");
  bytes.fill(0);
  EXPECT_EQ(uuid_v4_text(bytes), "00000000-0000-4000-8000-000000000000");

  const std::string drawn = random_uuid_v4();
  ASSERT_EQ(drawn.size(), 36u);
  EXPECT_EQ(drawn[14], '4');
  EXPECT_NE(std::string_view("89ab").find(drawn[19]), std::string_view::npos);
  EXPECT_NE(drawn, random_uuid_v4());
}

TEST_F(Store, NewIdIsDrawnAgainWhileAFileOfThatIdExists) {
  put("aaaaaaaa.toml", "aaaaaaaa", "2025-01-01T00:00:00Z");
  put("bbbbbbbb.pre-compact.1700000000.toml", "bbbbbbbb", "2025-01-01T00:00:00Z");
  const std::vector<std::string> draws = {"aaaaaaaa-0000-4000-8000-000000000000", "bbbbbbbb-0000-4000-8000-000000000000",
                                          "cccccccc-0000-4000-8000-000000000000"};
  std::size_t next = 0;
  EXPECT_EQ(new_session_id(dir_, [&] { return draws.at(next++); }), "cccccccc");
  EXPECT_EQ(next, 3u);

  const std::string id = new_session_id(dir_);
  EXPECT_EQ(id.size(), 8u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  EXPECT_EQ(new_session_id(dir_ / "missing").size(), 8u);
}

// The id names the file every later save writes: one that could name a file outside the
// sessions folder is refused, asked for or stored in the file, before anything is trusted.
TEST_F(Store, LoadingRefusesAnIdThatLeavesTheSessionsFolder) {
  put("sneaky.toml", "../x", "2025-01-02T00:00:00Z", {user("hi")});
  put("fine.toml", "fine", "2025-01-02T00:00:00Z", {user("hi")});
  for (const char* id : {"", ".", "..", "../settings", "a\\b", "a/b", "sneaky"}) {
    SCOPED_TRACE(id);
    const auto loaded = load_session_stamped(dir_, id);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().message(), "invalid session id");
    EXPECT_EQ(debug_text(loaded.error()), "InvalidId");
  }
  EXPECT_TRUE(load_session_stamped(dir_, "fine").has_value());
  EXPECT_TRUE(valid_session_id("5c0e9a1b"));
  EXPECT_FALSE(valid_session_id(std::string_view("a\0b", 3)));
}

TEST_F(Store, ListsNewestFirstAndOnlyLoadableTomlFiles) {
  put("one.toml", "11111111", "2025-01-01T00:00:01Z");
  put("two.toml", "22222222", "2025-01-01T00:00:03Z");
  put("two.pre-compact.1700000000.toml", "22222222", "2025-01-01T00:00:02Z");
  put("upper.TOML", "33333333", "2025-01-01T00:00:09Z");
  put(".toml", "44444444", "2025-01-01T00:00:09Z");
  put("left.toml.tmp", "55555555", "2025-01-01T00:00:09Z");
  stdfs::create_directory(dir_ / "dir.toml");
  ASSERT_TRUE(platform::fs::atomic_write(dir_ / "broken.toml", "[session\n").has_value());
  ASSERT_TRUE(platform::fs::atomic_write(dir_ / "partial.toml", "[session]\nid = \"x\"\n").has_value());
  stdfs::create_symlink(dir_ / "one.toml", dir_ / "link.toml");

  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"22222222", "11111111", "11111111"}));
}

// A backup holds the id of its session: listed, it would stand beside the session under the
// same id and make every prefix of that id ambiguous.
TEST(CompactionBackupName, OnlyTheBackupNamesAreBackups) {
  const struct {
    std::string_view name;
    bool backup;
  } cases[] = {
      {"c5c31d3b.pre-compact.1700000000.toml", true},
      {"c5c31d3b.pre-compact.1700000000-12.toml", true},
      {"c5c31d3b.toml", false},
      {"c5c31d3b.pre-compact.toml", false},
      {"c5c31d3b.pre-compact..toml", false},
      {"c5c31d3b.pre-compact.17x.toml", false},
      {"c5c31d3b.pre-compact.17-.toml", false},
      {"c5c31d3b.pre-compact.17-2-3.toml", false},
      {"c5c31d3b.pre-compact.1700000000.toml.tmp", false},
      {".pre-compact.1700000000.toml", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_compaction_backup(c.name), c.backup) << c.name;
}

TEST_F(Store, EqualTimesKeepTheDirectoryOrder) {
  for (const char* id : {"aaaaaaaa", "bbbbbbbb", "cccccccc", "dddddddd"}) {
    put(std::string(id) + ".toml", id, "2025-01-01T00:00:00Z");
  }
  std::vector<std::string> directory_order;
  for (const auto& entry : stdfs::directory_iterator(dir_)) directory_order.push_back(entry.path().stem());
  EXPECT_EQ(listed_ids(), directory_order);
}

TEST_F(Store, MissingDirectoryIsEmptyAndAFileIsAnError) {
  auto missing = list_sessions(dir_ / "none");
  ASSERT_TRUE(missing.has_value());
  EXPECT_TRUE(missing->empty());

  ASSERT_TRUE(platform::fs::atomic_write(dir_ / "file", "x").has_value());
  auto not_directory = list_sessions(dir_ / "file");
  ASSERT_FALSE(not_directory.has_value());
  EXPECT_EQ(not_directory.error().message(), "IO error: Not a directory");
}

TEST_F(Store, PreviewIsTheFirstUserMessageCutToFortyCharacters) {
  const std::string forty(40, 'x');
  std::string forty_wide;
  for (int i = 0; i < 40; ++i) forty_wide += "\xc3\xa9";
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {forty, forty},
      {forty + "y", forty + "..."},
      {forty_wide, forty_wide},
      {forty_wide + "z", forty_wide + "..."},
      {"  two\nlines  ", "  two\nlines  "},
  };
  for (const auto& [content, preview] : cases) {
    ChatMessage answer = llm::assistant_message("first", "alice");
    const SessionFile file = build_session_file({}, "id", "/p", std::vector{answer, user(content), user("later")}, Timestamp{}, {});
    const SessionSummary row = session_summary(file);
    EXPECT_EQ(row.preview, preview);
    EXPECT_EQ(row.message_count, 3u);
  }
  const ChatMessage only = llm::assistant_message("a", "alice");
  EXPECT_EQ(session_summary(build_session_file({}, "id", "/p", std::vector{only}, Timestamp{}, {})).preview, std::nullopt);
}

TEST_F(Store, SaveWritesTheActiveAgentsAndSkipsWhileRewound) {
  const std::vector<ChatMessage> conversation = {user("hello")};
  UsageByAgent usage;
  add_usage(usage, "bob", {5, 6, 11});
  SessionState state{.sessions_dir = dir_ / "sessions",
                     .session_id = "5c0e9a1b",
                     .agents = {"alice", "carol"},
                     .cwd = "/home/dev",
                     .conversation = conversation,
                     .created_at = at("2025-01-01T00:00:00Z"),
                     .usage_by_agent = &usage};
  save_session(state);
  auto saved = load_session(dir_ / "sessions", "5c0e9a1b");
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  EXPECT_EQ(saved->session.agents, (std::vector<std::string>{"alice", "carol"}));
  EXPECT_EQ(saved->session.total_tokens_used, 11u);
  EXPECT_EQ(saved->session.cwd, "/home/dev");
  EXPECT_EQ(saved->messages.size(), 1u);

  const std::vector<ChatMessage> longer = {user("hello"), user("after rewind")};
  state.rewound = true;
  state.conversation = longer;
  save_session(state);
  EXPECT_EQ(load_session(dir_ / "sessions", "5c0e9a1b")->messages.size(), 1u);
}

// A regular file where the sessions directory should be refuses the save even to root.
TEST_F(Store, SaveThatCannotWriteOnlyLogs) {
  ASSERT_TRUE(platform::fs::atomic_write(dir_ / "sessions", "x").has_value());
  const std::vector<ChatMessage> conversation = {user("hello")};
  const std::string lines = zarn::test::logged_lines(
      [&] { save_session({.sessions_dir = dir_ / "sessions", .session_id = "x", .conversation = conversation}); });
  EXPECT_NE(lines.find("WARN zarn::app::persistence: Failed to save session error=IO error: Not a directory"),
            std::string::npos)
      << lines;
  auto read = platform::fs::read_file_bounded(dir_ / "sessions", 16);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->bytes, "x");
}

// Leftovers of interrupted saves go once they are a minute old; a younger one may be a save
// under way (in another process, say) and stays. None is ever listed.
TEST_F(Store, StaleTemporaryFilesGoWhenListingOrSaving) {
  put("5c0e9a1b.toml", "5c0e9a1b", "2025-01-01T00:00:00Z");
  const auto stale = stdfs::file_time_type::clock::now() - std::chrono::minutes(2);
  const auto leave = [&](const std::string& name, bool old) {
    ASSERT_TRUE(platform::fs::atomic_write(dir_ / name, "[session]\nid = \"par").has_value());
    if (old) stdfs::last_write_time(dir_ / name, stale);
  };
  for (const bool listing : {true, false}) {
    leave(".5c0e9a1b.toml.tmp-00000000000000a1", true);
    leave(".5c0e9a1b.toml.tmp-00000000000000a2", true);
    leave(".77aa77aa.toml.tmp-00000000000000a3", true);
    leave(".5c0e9a1b.toml.tmp-00000000000000f1", false);
    if (listing) {
      EXPECT_EQ(listed_ids(), std::vector<std::string>{"5c0e9a1b"});
    } else {
      const std::vector<ChatMessage> conversation = {user("hello")};
      save_session({.sessions_dir = dir_, .session_id = "5c0e9a1b", .conversation = conversation});
    }
    std::vector<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".5c0e9a1b.toml.tmp-00000000000000f1", "5c0e9a1b.toml"}))
        << (listing ? "listing" : "saving");
  }
}

// The outline of a file is what a full load reports of it, for files the writer wrote and for
// files the general reader has to read (other layout, comments), and a listing shows it.
TEST_F(Store, OutlineAgreesWithTheFullLoad) {
  std::vector<ChatMessage> conversation = {llm::assistant_message("before anyone asked", "alice"),
                                           user("line one\n[[messages]]\nrole = \"user\""), user("second")};
  conversation[0].tool_calls = std::vector<llm::ToolCall>{{.id = "c", .name = "shell", .arguments = "{}"}};
  const SessionFile file = build_session_file({"alice", "bob"}, "5c0e9a1b", "/p", conversation, at("2025-01-01T00:00:00Z"), {});
  const std::string text = session_file_text(file);
  const std::string other_layout = "# edited by hand\n" + text;
  const std::string empty = session_file_text(build_session_file({}, "e", "/p", {}, Timestamp{}, {}));
  for (const std::string* content : {&text, &other_layout, &empty}) {
    ASSERT_TRUE(platform::fs::atomic_write(dir_ / "s.toml", *content).has_value());
    const auto loaded = load_session_file(dir_ / "s.toml");
    const auto outline = load_session_outline(dir_ / "s.toml");
    ASSERT_TRUE(loaded.has_value() && outline.has_value());
    EXPECT_EQ(*outline, outline_of(*loaded));
    auto rows = list_sessions(dir_);
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(*rows, std::vector<SessionSummary>{session_summary(*loaded)});
  }
  EXPECT_EQ(load_session_outline(dir_ / "s.toml")->message_count, 0u);
  ASSERT_TRUE(platform::fs::atomic_write(dir_ / "s.toml", text).has_value());
  EXPECT_EQ(load_session_outline(dir_ / "s.toml")->message_count, 3u);
  EXPECT_EQ(load_session_outline(dir_ / "s.toml")->first_user_content, "line one\n[[messages]]\nrole = \"user\"");

  // A truncated file fails in both, with the same error.
  ASSERT_TRUE(platform::fs::atomic_write(dir_ / "s.toml", text.substr(0, text.size() / 2)).has_value());
  const auto broken_load = load_session_file(dir_ / "s.toml");
  const auto broken_outline = load_session_outline(dir_ / "s.toml");
  ASSERT_FALSE(broken_load.has_value());
  ASSERT_FALSE(broken_outline.has_value());
  EXPECT_EQ(broken_outline.error().message(), broken_load.error().message());
}

// A saved file's count note spares the listing everything after the first user message; the
// outline is still what a full load reports, also when the first user message is long, comes
// late or never, and when the file was changed after the save (the note then no longer holds).
TEST_F(Store, OutlineFromTheCountNoteAgreesWithTheFullLoad) {
  const auto assistant = [](std::string text) { return llm::assistant_message(std::move(text), "alice"); };
  const std::string long_text(300 * 1024, 'y');
  const std::vector<std::pair<const char*, std::vector<ChatMessage>>> cases = {
      {"user first", {user("hello"), assistant("hi"), assistant("more")}},
      {"long first user message after long answers",
       {assistant(long_text), assistant(long_text), user(long_text + "\n[[messages]]\n"), assistant("ok")}},
      {"no user message", {assistant("a"), assistant("b")}},
      {"empty", {}},
  };
  for (const auto& [name, conversation] : cases) {
    SCOPED_TRACE(name);
    put("s.toml", "5c0e9a1b", "2025-01-02T00:00:00Z", conversation);
    const auto loaded = load_session_file(dir_ / "s.toml");
    const auto outline = load_session_outline(dir_ / "s.toml");
    ASSERT_TRUE(loaded.has_value() && outline.has_value());
    EXPECT_EQ(*outline, outline_of(*loaded));
    EXPECT_EQ(outline->message_count, conversation.size());
  }

  // Changed in place after the save: three messages more than the note says.
  put("s.toml", "5c0e9a1b", "2025-01-02T00:00:00Z", {user("one")});
  const auto noted = platform::fs::read_file_head(dir_ / "s.toml", 1 << 20, kMaxSessionFileBytes, kSessionNoteName);
  if (!noted->note) GTEST_SKIP() << "this file system keeps no user attributes";
  EXPECT_EQ(*noted->note, "messages=1");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const SessionFile grown = build_session_file({"alice"}, "5c0e9a1b", "/p",
                                               std::vector<ChatMessage>{user("one"), user("two"), user("3"), user("4")},
                                               at("2025-01-01T00:00:00Z"), {});
  ASSERT_TRUE(platform::fs::write_in_place(dir_ / "s.toml", session_file_text(grown)).has_value());
  EXPECT_EQ(load_session_outline(dir_ / "s.toml")->message_count, 4u);

  // A note that cannot be true of the head (fewer messages than lie before the first user
  // message) is not believed.
  const SessionFile late_user = build_session_file({"alice"}, "5c0e9a1b", "/p",
                                                   std::vector<ChatMessage>{assistant("a"), assistant("b"), user("c")}, at("2025-01-01T00:00:00Z"), {});
  ASSERT_TRUE(platform::fs::atomic_write(dir_ / "s.toml", session_file_text(late_user),
                                         platform::fs::FileNote{kSessionNoteName, session_count_note(1)})
                  .has_value());
  EXPECT_EQ(load_session_outline(dir_ / "s.toml")->message_count, 3u);
}

// A file far larger than any session is left out unread, as a broken file is.
TEST_F(Store, FileTooLargeForASessionIsLeftOutUnread) {
  put("5c0e9a1b.toml", "5c0e9a1b", "2025-01-01T00:00:00Z");
  put("big.toml", "big", "2025-01-02T00:00:00Z");
  ASSERT_EQ(::truncate((dir_ / "big.toml").c_str(), off_t{4} << 30), 0);
  EXPECT_EQ(listed_ids(), std::vector<std::string>{"5c0e9a1b"});
  const auto loaded = load_session(dir_, "big");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().message(), "IO error: larger than 268435456 bytes");
}

// A child saves a growing session over and over and is killed at a random moment; the file it
// leaves must always load whole.
std::vector<ChatMessage> conversation_of(std::size_t count) {
  std::vector<ChatMessage> conversation;
  for (std::size_t i = 1; i <= count; ++i) {
    ChatMessage message;
    message.content = std::to_string(i) + " of " + std::to_string(count) + " " + std::string(i * 37 % 900, 'x');
    conversation.push_back(std::move(message));
  }
  return conversation;
}

[[noreturn]] void save_forever(const stdfs::path& dir, int ready_fd) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  const char ready = 'r';
  [[maybe_unused]] const auto sent = ::write(ready_fd, &ready, 1);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Half of the rounds save as a resumed meeting does, on the saver's thread, writing over the
  // file it loaded (a saver that never saw the file would rightly leave it and take a new id).
  std::optional<SessionSaver> saver;
  if (::getpid() % 2 == 0) {
    saver.emplace();
    const auto loaded = load_session_stamped(dir, "5c0e9a1b");
    saver->adopt("5c0e9a1b", loaded ? loaded->stamp : std::nullopt);
  }
  for (std::size_t count = 1; std::chrono::steady_clock::now() < give_up; count = count % 60 + 1) {
    const auto conversation = conversation_of(count);
    if (saver) {
      saver->save(dir, "5c0e9a1b", build_session_file({}, "5c0e9a1b", "", conversation, Timestamp{}, {}));
    } else {
      save_session({.sessions_dir = dir, .session_id = "5c0e9a1b", .conversation = conversation});
    }
  }
  ::_exit(0);
}

TEST_F(Store, KilledSaveAlwaysLeavesAFileThatLoads) {
  const auto first = conversation_of(1);
  save_session({.sessions_dir = dir_, .session_id = "5c0e9a1b", .conversation = first});
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay_us(0, 3000);
  for (int round = 0; round < 200; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) save_forever(dir_, ready[1]);
    ::close(ready[1]);
    pollfd wait_ready{ready[0], POLLIN, 0};
    ASSERT_EQ(::poll(&wait_ready, 1, 10'000), 1);
    ::close(ready[0]);
    // The delay is the point here: it spreads the kills over every step of a save.
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    auto loaded = load_session(dir_, "5c0e9a1b");
    ASSERT_TRUE(loaded.has_value()) << "round " << round << ": " << loaded.error().message();
    const std::size_t count = loaded->messages.size();
    ASSERT_GE(count, 1u);
    EXPECT_TRUE(loaded->messages.back().content.starts_with(std::to_string(count) + " of " + std::to_string(count) + " "))
        << "round " << round;
  }
  // Temporary files a kill left behind are never listed.
  EXPECT_EQ(listed_ids(), std::vector<std::string>{"5c0e9a1b"});
}

// Processes that all loaded the same file and save at once: the check and the write go together,
// so exactly one replaces the file and each of the others keeps its conversation under a new id.
TEST_F(Store, OfWritersSavingAtOnceOnlyOneReplacesTheFileTheyLoaded) {
  save_session({.sessions_dir = dir_, .session_id = "5c0e9a1b", .conversation = conversation_of(1)});
  const auto loaded = load_session_stamped(dir_, "5c0e9a1b");
  ASSERT_TRUE(loaded.has_value() && loaded->stamp.has_value());
  constexpr int kWriters = 8;
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> children;
  for (int writer = 0; writer < kWriters; ++writer) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(start[1]);
      char go = 0;
      (void)::read(start[0], &go, 1);
      SessionFile file = loaded->file;
      file.messages.resize(static_cast<std::size_t>(writer) + 2, file.messages.front());
      auto stored = store_session_file_unless_changed(dir_, "5c0e9a1b", file, loaded->stamp);
      ::_exit(!stored ? 2 : stored->id == "5c0e9a1b" ? 0 : 1);
    }
    children.push_back(child);
  }
  ::close(start[0]);
  ::close(start[1]);  // all of them go at once
  int kept_the_id = 0;
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) < 2);
    if (WEXITSTATUS(status) == 0) ++kept_the_id;
  }
  EXPECT_EQ(kept_the_id, 1);
  std::set<std::size_t> counts;
  for (const std::string& id : listed_ids()) counts.insert(load_session(dir_, id)->messages.size());
  std::set<std::size_t> expected;
  for (std::size_t writer = 0; writer < kWriters; ++writer) expected.insert(writer + 2);
  EXPECT_EQ(counts, expected) << "every writer's conversation is on disk";
}

}  // namespace
}  // namespace zarn::core::persistence
