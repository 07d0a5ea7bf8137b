/*
 * Checks the saved text of a session byte for byte, its replacement on disk, and its reading back
 * as entries and as a conversation. Most cases build chat messages, pass them through
 * build_session_file or message_entry, and compare the text from session_file_text with a literal.
 * The disk cases write into a scratch directory and read the bytes or the parsed file back. The
 * second half rebuilds the same text through the general TOML builder, which serves as a reference
 * for awkward strings. Times are fixed wherever text is compared literally, because building a
 * file stamps the current time.
 */
#include "core/persistence/session_file.hpp"

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/persistence/error_test_support.hpp"
#include "core/persistence/session_reader.hpp"
#include "core/persistence/session_reader_test_support.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/process/run.hpp"
#include "platform/toml/writer.hpp"
#include "platform/toml/writer_test_support.hpp"
#include "support/temp_dir.hpp"

namespace zarn::core::persistence {
namespace {

namespace stdfs = std::filesystem;
using llm::ChatMessage;
using llm::MessageRole;

// A text that does not parse records a test failure but does not stop the test: the caller goes on
// with a default Timestamp, so later mismatches in the same test may only follow from this one.
Timestamp at(std::string_view text) {
  auto time = parse_timestamp(text);
  EXPECT_TRUE(time.has_value()) << text;
  return time.value_or(Timestamp{});
}

// The default time has no fraction of a second, so it prints without one, as 2025-05-06T08:00:05Z.
// Cases that care about fractions pass their own text or overwrite created_at.
ChatMessage message(MessageRole role, std::string content, std::string_view time = "2025-05-06T08:00:05Z") {
  ChatMessage out;
  out.role = role;
  out.content = std::move(content);
  out.created_at = at(time);
  return out;
}

// A session file's text with a fixed updated_at, so that it can be compared byte for byte.
std::string text_of(const std::vector<std::string>& agents, const std::vector<ChatMessage>& conversation,
                    const UsageByAgent& usage = {}) {
  // created_at carries six fraction digits and the updated_at below three, so each literal session
  // table also covers both widths. The build has put the current time into updated_at, and it must
  // be replaced before the text is made.
  SessionFile file = build_session_file(agents, "5c0e9a1b", "/home/dev/shop", conversation,
                                        at("2025-05-06T08:00:00.123456Z"), usage);
  file.session.updated_at = at("2025-05-06T08:01:10.500Z");
  return session_file_text(file);
}

// What text_of gives for the session when there are no agents and no usage. The ids, path and
// times repeat those in text_of, so the two have to change together.
constexpr std::string_view kSessionTable = R"([session]
id = "5c0e9a1b"
cwd = "/home/dev/shop"
agents = []
total_tokens_used = 0
created_at = "2025-05-06T08:00:00.123456Z"
updated_at = "2025-05-06T08:01:10.500Z"
)";

// The text of the first message table of a one-message session.
std::string message_table(const ChatMessage& chat, const UsageByAgent& usage = {}) {
  // With no agents and fixed session values, the first "[[messages]]" is the header of the one
  // message. The result runs to the end of the text, so it includes the message's sub-tables, such
  // as usage and tool calls. Were the header absent, substr would throw on npos.
  const std::string text = text_of({}, {chat}, usage);
  return text.substr(text.find("[[messages]]"));
}

// The answer has no usage of its own, so its table comes from alice's entry in the map: 1500 + 40
// = 1540, which is also the session total. The question has a line feed and takes the multi-line
// form, while the arguments hold double quotes and take single quotes, which spares them any
// escapes.
TEST(SessionFileText, WorkedExampleIsByteIdentical) {
  ChatMessage question = message(MessageRole::User, "What is in notes.txt?\nKeep it short.");
  ChatMessage answer = llm::assistant_message("I'll read it.", "alice");
  answer.created_at = at("2025-05-06T08:00:09.250Z");
  answer.tool_calls = std::vector<llm::ToolCall>{{"call_01", "read_file", R"({"file_path":"notes.txt"})"}};
  UsageByAgent usage;
  add_usage(usage, "alice", {1500, 40, 1540});

  EXPECT_EQ(text_of({"alice", "bob"}, {question, answer}, usage), R"([session]
id = "5c0e9a1b"
cwd = "/home/dev/shop"
agents = [
    "alice",
    "bob",
]
total_tokens_used = 1540
created_at = "2025-05-06T08:00:00.123456Z"
updated_at = "2025-05-06T08:01:10.500Z"

[[messages]]
role = "user"
content = """
What is in notes.txt?
Keep it short."""
created_at = "2025-05-06T08:00:05Z"

[[messages]]
role = "assistant"
agent_name = "alice"
content = "I'll read it."
created_at = "2025-05-06T08:00:09.250Z"

[messages.usage]
prompt_tokens = 1500
completion_tokens = 40
total_tokens = 1540

[[messages.tool_calls]]
id = "call_01"
name = "read_file"
arguments = '{"file_path":"notes.txt"}'
)");
}

// The empty list has to come before the session header, because TOML gives every key after a
// header to that table; written later it would read as session.messages. The second check shows
// that a single agent stays on one line, where two take a line each.
TEST(SessionFileText, EmptySessionStartsWithAnEmptyMessageList) {
  EXPECT_EQ(text_of({}, {}), "messages = []\n\n" + std::string(kSessionTable));
  EXPECT_NE(text_of({"alice"}, {}).find("\nagents = [\"alice\"]\n"), std::string::npos);
}

// Each content is checked twice: in the form it takes in the file, and as the value that comes
// back from reading that file. The first catches a change of layout, the second a form that no
// longer means the same text.
TEST(SessionFileText, ContentTakesTheFirstStringFormThatFits) {
  struct Case {
    std::string content;
    std::string written;
  };
  // The rows show how the form is chosen. Double quotes alone lead to single quotes, and both
  // kinds together to the multi-line basic form. A backslash with a line feed leads to the
  // multi-line literal form, where backslashes need no escape. A carriage return is escaped in
  // whichever form is taken, and a tab is escaped in a one-line basic string but stands raw in a
  // literal one.
  const std::vector<Case> cases = {
      {"plain", R"("plain")"},
      {R"(say "hi")", R"('say "hi"')"},
      {R"(it's "quoted")", R"("""it's "quoted"""")"},
      {"C:\\dir\nC:\\other", "'''\nC:\\dir\nC:\\other'''"},
      {"one\rtwo", R"("one\rtwo")"},
      {"one\r\ntwo", "\"\"\"\none\\r\ntwo\"\"\""},
      {"tab\there", R"("tab\there")"},
      {"it's\ta tab", R"("it's\ta tab")"},
      {"say \"hi\"\tthere", "'say \"hi\"\tthere'"},
      {"esc\x1b[0m", R"("esc\u001B[0m")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
  };
  for (const Case& c : cases) {
    const std::string table = message_table(message(MessageRole::User, c.content));
    // The line feeds on both sides tie the match to the whole value, so that text with something
    // extra before or after it does not pass.
    EXPECT_NE(table.find("\ncontent = " + c.written + "\n"), std::string::npos) << table;
    auto read = parse_session_text(text_of({}, {message(MessageRole::User, c.content)}));
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_EQ(read->messages.at(0).content, c.content);
  }
}

// Digits come in groups of three: none, three, six or nine. So 100 ns is written as .000000100 and
// not shortened to .0000001, and 250 ms keeps its last zero as .250.
TEST(SessionFileText, FractionOfASecondUsesTheFewestExactDigits) {
  const std::vector<std::pair<std::chrono::nanoseconds, std::string>> cases = {
      {std::chrono::nanoseconds{0}, "2025-05-06T08:00:05Z"},
      {std::chrono::milliseconds{250}, "2025-05-06T08:00:05.250Z"},
      {std::chrono::microseconds{123456}, "2025-05-06T08:00:05.123456Z"},
      {std::chrono::nanoseconds{1}, "2025-05-06T08:00:05.000000001Z"},
      {std::chrono::nanoseconds{100}, "2025-05-06T08:00:05.000000100Z"},
  };
  for (const auto& [fraction, text] : cases) {
    EXPECT_EQ(format_timestamp(at("2025-05-06T08:00:05Z") + fraction), text);
    EXPECT_EQ(parse_timestamp(text), at("2025-05-06T08:00:05Z") + fraction) << text;
  }
  // Half a second before the epoch is a negative count. The seconds must round down, to 23:59:59
  // with 500 ms left over; rounding towards zero would give 00:00:00 of the next day and a
  // negative fraction.
  EXPECT_EQ(format_timestamp(at("1969-12-31T23:59:59.5Z")), "1969-12-31T23:59:59.500Z");
}

TEST(SessionFileText, UsageOnlyOnAssistantMessages) {
  UsageByAgent usage;
  // The run's own total is 0 here and does not matter: the map keeps only prompt and completion
  // tokens, and totals are added up from those two.
  add_usage(usage, "alice", {4'000'000'000u, 400'000'000u, 0});

  // A message's own usage wins over the map, even though alice is in it. Its total is written as
  // given: 99 stays 99 and is not recomputed as 1 + 2.
  ChatMessage own = llm::assistant_message("a", "alice");
  own.usage = llm::TokenUsage{1, 2, 99};
  EXPECT_NE(message_table(own, usage).find("prompt_tokens = 1\ncompletion_tokens = 2\ntotal_tokens = 99\n"),
            std::string::npos);

  // From the map, the total wrapping at 32 bits.
  EXPECT_NE(message_table(llm::assistant_message("a", "alice"), usage)
                .find("prompt_tokens = 4000000000\ncompletion_tokens = 400000000\ntotal_tokens = 105032704\n"),
            std::string::npos);
  // An agent with no entry in the map gets no usage table at all, rather than one filled with
  // zeros.
  EXPECT_EQ(message_table(llm::assistant_message("a", "bob"), usage).find("[messages.usage]"), std::string::npos);

  // This message has both an agent name found in the map and usage of its own, so only its role
  // can be what keeps the table out.
  ChatMessage user = message(MessageRole::User, "u");
  user.agent_name = "alice";
  user.usage = llm::TokenUsage{1, 2, 3};
  EXPECT_EQ(message_table(user, usage).find("[messages.usage]"), std::string::npos);

  // The session total adds as 64-bit numbers.
  add_usage(usage, "bob", {4'000'000'000u, 0, 0});
  EXPECT_NE(text_of({}, {}, usage).find("\ntotal_tokens_used = 8400000000\n"), std::string::npos);
}

// The order of keys is part of the format here. Plain keys, inline arrays and created_at come
// first, since a key placed after a sub-table's header would belong to that sub-table. The empty
// tool_calls stays as "[]" among the plain keys, which keeps it apart from a message that has
// none, and the second server tool use simply lacks its query line.
TEST(SessionFileText, EveryOptionalFieldInItsPlace) {
  ChatMessage chat = llm::assistant_message("done", "alice");
  chat.addressee = "bob";
  chat.tool_calls = std::vector<llm::ToolCall>{};
  chat.tool_call_id = "call_9";
  chat.tool_outcome = llm::ToolOutcome::DeniedByUser;
  chat.whisper_targets = std::vector<std::string>{"bob", "carol"};
  chat.server_tool_uses = {{"web_search", "weather"}, {"web_search", std::nullopt}};
  chat.thinking_blocks = {llm::Thinking{"hmm", "sig"}, llm::RedactedThinking{"opaque"}};
  // The JSON library keeps object keys sorted, so "text" comes out before "type" and "a" before
  // "b", whatever order they are given in here. The accented letters are written as UTF-8 and not
  // as JSON escapes.
  chat.raw_content_blocks = {nlohmann::json{{"type", "text"}, {"text", "d\u00e9j\u00e0 \"vu\""}},
                             nlohmann::json{{"b", 1}, {"a", nullptr}}};
  chat.created_at = at("2025-05-06T08:00:09Z");

  EXPECT_EQ(message_table(chat), R"([[messages]]
role = "assistant"
agent_name = "alice"
addressee = "bob"
content = "done"
tool_calls = []
tool_call_id = "call_9"
tool_outcome = "denied_by_user"
whisper_targets = [
    "bob",
    "carol",
]
raw_content_blocks_json = '[{"text":"déjà \"vu\"","type":"text"},{"a":null,"b":1}]'
created_at = "2025-05-06T08:00:09Z"

[[messages.server_tool_uses]]
name = "web_search"
query = "weather"

[[messages.server_tool_uses]]
name = "web_search"

[[messages.thinking_blocks]]
block_type = "thinking"
text = "hmm"
signature = "sig"

[[messages.thinking_blocks]]
block_type = "redacted_thinking"
data = "opaque"
)");
}

// How a call ended reads back as it was written; a file written before it was kept, and a word
// some later version wrote, read as a result the tool gave.
TEST(SessionFileText, AToolOutcomeReadsBackAndAFileWithoutOneReadsAsBefore) {
  const std::pair<std::optional<llm::ToolOutcome>, std::string_view> outcomes[] = {
      {llm::ToolOutcome::DeniedByRule, "denied_by_rule"}, {llm::ToolOutcome::DeniedByUser, "denied_by_user"},
      {llm::ToolOutcome::Aborted, "aborted"},             {llm::ToolOutcome::Cancelled, "cancelled"},
      {std::nullopt, ""},
  };
  for (const auto& [outcome, word] : outcomes) {
    ChatMessage result = message(MessageRole::Tool, "User denied execution of shell.");
    result.tool_call_id = "c1";
    result.tool_outcome = outcome;
    // The session part stays at its defaults, as only the message matters. The entry is built with
    // an empty usage map, so nothing but the outcome varies from one round to the next.
    SessionFile file;
    file.messages.push_back(message_entry(result, {}));
    const std::string text = session_file_text(file);
    // With no outcome, this line searches for an empty value and the next one for the key itself;
    // both must find nothing, so an absent outcome is neither written as "" nor in any other way.
    EXPECT_EQ(text.find("\ntool_outcome = \"" + std::string(word) + "\"\n") != std::string::npos, outcome.has_value()) << text;
    EXPECT_EQ(text.find("tool_outcome") != std::string::npos, outcome.has_value()) << text;
    // The added first line departs from the layout the writer produces, so that both ways of
    // reading have to give the same outcome.
    for (const std::string& layout : {text, "# not the writer's\n" + text}) {
      auto read = parse_session_text(layout);
      ASSERT_TRUE(read.has_value()) << read.error().message();
      EXPECT_EQ(conversation_from(*read).at(0).tool_outcome, outcome) << word;
    }
  }
  SessionFile later;
  ChatMessage result = message(MessageRole::Tool, "x");
  later.messages.push_back(message_entry(result, {}));
  // The word is set on the entry directly, since llm::ToolOutcome has no value for it here. The
  // entry keeps the word as read, and only the step to a chat message drops it, so reading such a
  // file does not fail.
  later.messages[0].tool_outcome = "timed_out";
  auto read = parse_session_text(session_file_text(later));
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(read->messages.at(0).tool_outcome, "timed_out");
  EXPECT_FALSE(conversation_from(*read).at(0).tool_outcome.has_value());
}

// A session using every record and field, for the round trip and the external reader.
std::vector<ChatMessage> rich_conversation() {
  // The Python test picks messages out by index (1 to 4), and the text block test changes index 2,
  // so a new message belongs at the end. The times carry zero, one, six and nine significant
  // fraction digits between them.
  ChatMessage system = message(MessageRole::System, "Be brief.", "2025-05-06T08:00:01Z");
  ChatMessage user = message(MessageRole::User, "Look at 'a\\b' and \"c\"\nthen\ttell me", "2025-05-06T08:00:02.5Z");
  // Present but empty: the round trip fails if this comes back as absent.
  user.whisper_targets = std::vector<std::string>{};
  ChatMessage answer = llm::assistant_message("Sure \xe2\x9c\x93", "alice");
  answer.created_at = at("2025-05-06T08:00:03.000001Z");
  answer.addressee = "bob";
  answer.usage = llm::TokenUsage{10, 20, 30};
  // The second call's arguments are not JSON and must be carried as plain text, untouched. One
  // call has a thought signature and the other none, so both shapes occur in one list.
  answer.tool_calls = std::vector<llm::ToolCall>{{"c1", "read_file", R"({"path":"a"})", "sig=="},
                                                 {"c2", "shell", "not json", std::nullopt}};
  answer.server_tool_uses = {{"web_search", "q"}};
  answer.thinking_blocks = {llm::Thinking{"line one\nline two", "s"}, llm::RedactedThinking{"r"}};
  answer.raw_content_blocks = {nlohmann::json{{"type", "text"}, {"text", "x\ny"}}};
  ChatMessage result = message(MessageRole::Tool, "file \"a\"\r\n\x01 body", "2025-05-06T08:00:04.000000007Z");
  result.tool_call_id = "c1";
  result.agent_name = "read_file";
  ChatMessage cut_off = message(MessageRole::Tool, "User cancelled execution of shell.", "2025-05-06T08:00:05Z");
  cut_off.tool_call_id = "c2";
  cut_off.agent_name = "shell";
  cut_off.tool_outcome = llm::ToolOutcome::Cancelled;
  return {system, user, answer, result, cut_off};
}

// dir_ is made from scratch_, so scratch_ has to be declared first. Nothing creates dir_ on disk
// here: write_session_file does it, or the test itself when it needs a file there beforehand.
class SessionFileOnDisk : public ::testing::Test {
 protected:
  zarn::test::TempDir scratch_;
  const stdfs::path dir_ = scratch_ / "sessions";
};

TEST_F(SessionFileOnDisk, ATextBlockHeldInTheContentIsWrittenAsIfHeldInTheBlock) {
  // Quotes, a backslash, a line feed and a run of three single quotes, near the 1 MiB pieces.
  std::string text(std::size_t{1} << 20, 'a');
  // The three single quotes take the last three bytes of the first 1 MiB, so the characters that
  // matter to quoting and escaping lie right around that mark.
  text.replace(text.size() - 3, 3, "'''");
  text += "\"\\\n\xC3\xA9 end";
  std::vector<ChatMessage> held = rich_conversation();
  held[2].content = text;
  std::vector<ChatMessage> whole = held;
  // Block 0 has no text of its own; it refers to the content from byte 1 to the end. Starting at 1
  // and not 0 shows that the offset is honoured, and the twin below therefore holds
  // text.substr(1).
  held[2].raw_content_blocks = llm::RawBlocks({nlohmann::json{{"type", "text"}}, nlohmann::json{{"type", "tool_use"}}},
                                              {{.block = 0, .offset = 1, .size = text.size() - 1}}, held[2].content);
  whole[2].raw_content_blocks = {nlohmann::json{{"type", "text"}, {"text", text.substr(1)}},
                                 nlohmann::json{{"type", "tool_use"}}};
  const SessionFile held_file = build_session_file({"alice"}, "5c0e9a1b", "/p", held, at("2025-05-06T08:00:00Z"), {});
  SessionFile whole_file = build_session_file({"alice"}, "5c0e9a1b", "/p", whole, at("2025-05-06T08:00:00Z"), {});
  whole_file.session = held_file.session;  // the same times
  const auto written = [this](const SessionFile& file, std::string_view name) {
    const stdfs::path path = dir_ / name;
    // Failures are recorded without stopping, and a failed read gives an empty string. Two empty
    // results would compare equal, but the test has already failed by then.
    EXPECT_TRUE(write_session_file(path, file).has_value());
    auto bytes = platform::fs::read_file_bounded(path, 64u << 20);
    EXPECT_TRUE(bytes.has_value());
    return bytes ? bytes->bytes : std::string();
  };
  // The comparison is made inside EXPECT_TRUE so that a mismatch prints a short note and not
  // megabytes of text.
  EXPECT_TRUE(written(held_file, "held.toml") == written(whole_file, "whole.toml")) << "the two files differ";
  EXPECT_EQ(held_file, whole_file);
  auto read = load_session_file(dir_ / "held.toml");
  ASSERT_TRUE(read.has_value()) << read.error().message();
  // The file read back holds its blocks as JSON text, while whole_file holds them as blocks. They
  // are equal because entries compare their blocks by the text they are written as.
  EXPECT_EQ(*read, whole_file);
}

TEST_F(SessionFileOnDisk, WriteCreatesTheDirectoryAndLeavesOnlyTheFile) {
  const stdfs::path path = dir_ / "nested" / "sessions" / "5c0e9a1b.toml";
  const SessionFile file = build_session_file({"alice"}, "5c0e9a1b", "/p", rich_conversation(), at("2025-05-06T08:00:00Z"), {});
  ASSERT_TRUE(write_session_file(path, file).has_value());
  // The second write goes over an existing file. Together with the listing below it shows that the
  // target is replaced and that no temporary file stays beside it.
  ASSERT_TRUE(write_session_file(path, file).has_value());

  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(path.parent_path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"5c0e9a1b.toml"});

  auto read = load_session_file(path);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(*read, file);
  EXPECT_EQ(conversation_from(*read), rich_conversation());
}

// A file of many megabytes goes to disk a piece at a time: the bytes are those of the whole text,
// whatever form each long value takes and wherever a piece ends.
TEST_F(SessionFileOnDisk, ALongSessionIsWrittenAsItsWholeText) {
  std::vector<ChatMessage> conversation = rich_conversation();
  const std::string line = "fn main() { println!(\"a \\\"quoted\\\" line\tand a tab\"); } // ünïcödé\n";
  std::string piped;
  while (piped.size() < (3u << 20)) piped += line;
  conversation.push_back(message(MessageRole::User, piped));                          // multi-line literal
  conversation.push_back(message(MessageRole::Assistant, std::string(3u << 20, '"') + "\n\x01"));  // escaped, multi-line
  conversation.push_back(message(MessageRole::User, std::string(1u << 20, 'x') + "\x01" + piped));  // basic
  // Raw blocks longer than the pieces they are written in, quotes and escapes across the seams.
  const std::vector<std::string> block_texts = {piped, std::string((1u << 20) - 9, 'y') + "'''" + piped,
                                                std::string((1u << 20) - 10, 'z') + "\"\"\"\\" + piped};
  // Sorted keys make each array begin with the ten bytes [{"text":" before the text. The third
  // text has 1,048,576 - 10 plain letters, so its escaped quotes start exactly at byte 1,048,576
  // of the array; the second has one letter more, and its single quotes start a byte later.
  for (const std::string& text : block_texts) {
    ChatMessage answer = message(MessageRole::Assistant, "answer");
    answer.raw_content_blocks = {nlohmann::json{{"type", "text"}, {"text", text}}};
    conversation.push_back(std::move(answer));
  }
  const stdfs::path path = dir_ / "5c0e9a1b.toml";
  const SessionFile file = build_session_file({"alice"}, "5c0e9a1b", "/p", conversation, at("2025-05-06T08:00:00Z"), {});
  ASSERT_TRUE(write_session_file(path, file).has_value());

  auto read_back = platform::fs::read_file_bounded(path, 64u << 20);
  ASSERT_TRUE(read_back.has_value());
  EXPECT_TRUE(read_back->bytes == session_file_text(file)) << "the file differs from the session text";
  // The blocks' lines are the last ones of their key, one for each long block, in order.
  std::vector<std::string_view> block_lines;
  const std::string_view bytes = read_back->bytes;
  constexpr std::string_view kKey = "\nraw_content_blocks_json = ";
  // JSON escapes line feeds inside strings, so each value stays on one line and ends at the next
  // line feed. The loop variable hides the helper of the same name within this loop.
  for (std::size_t at = bytes.find(kKey); at != std::string_view::npos; at = bytes.find(kKey, at + 1)) {
    const std::size_t start = at + kKey.size();
    block_lines.push_back(bytes.substr(start, bytes.find('\n', start) - start));
  }
  ASSERT_GE(block_lines.size(), block_texts.size());
  for (std::size_t i = 0; i < block_texts.size(); ++i) {
    const std::string array = "[" + nlohmann::json{{"type", "text"}, {"text", block_texts[i]}}.dump() + "]";
    EXPECT_TRUE(block_lines[block_lines.size() - block_texts.size() + i] == platform::toml::string_text(array))
        << "block " << i;
  }
  auto read = load_session_file(path);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(conversation_from(*read), conversation);
}

// The parent of the target is a regular file, so its directory cannot be made, whatever rights the
// test runs with. The failure must come back as an Io error and not as an exception from the
// filesystem library.
TEST_F(SessionFileOnDisk, WriteIntoAPlaceThatIsAFileFailsWithIo) {
  stdfs::create_directories(dir_);
  platform::fs::atomic_write(dir_ / "blocker", "x").value();
  const SessionFile file = build_session_file({}, "id", "/p", {}, at("2025-05-06T08:00:00Z"), {});
  auto written = write_session_file(dir_ / "blocker" / "id.toml", file);
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(std::holds_alternative<PersistenceError::Io>(PersistenceErrorProbe::detail(written.error())));
  EXPECT_TRUE(written.error().message().starts_with("IO error: ")) << written.error().message();
}

TEST_F(SessionFileOnDisk, BuildStampsTheCurrentTimeAndCopiesTheRest) {
  // Reading the clock on both sides brackets the stamp, so no exact time is needed.
  const auto before = std::chrono::system_clock::now();
  const SessionFile file =
      build_session_file({"alice"}, "abcd1234", stdfs::path("/tmp/bad\xff" "dir"), {}, at("2025-05-06T08:00:00Z"), {});
  EXPECT_GE(file.session.updated_at, before);
  EXPECT_LE(file.session.updated_at, std::chrono::system_clock::now());
  EXPECT_EQ(file.session.cwd, "/tmp/bad\xef\xbf\xbd" "dir");
  EXPECT_EQ(file.session.agents, std::vector<std::string>{"alice"});
}

// The file is TOML that a reader we did not write loads with the same meaning.
TEST_F(SessionFileOnDisk, PythonTomllibLoadsTheFile) {
  const stdfs::path path = dir_ / "5c0e9a1b.toml";
  ASSERT_TRUE(write_session_file(path, build_session_file({"alice", "bob"}, "5c0e9a1b", "/p", rich_conversation(),
                                                          at("2025-05-06T08:00:00Z"), {}))
                  .has_value());
  const std::string script =
      "import json, sys, tomllib\n"
      "d = tomllib.load(open(sys.argv[1], 'rb'))\n"
      "m = d['messages']\n"
      "print(json.dumps([d['session']['agents'], m[1]['content'], m[1]['whisper_targets'],\n"
      "  m[2]['tool_calls'][1]['arguments'], m[2]['thinking_blocks'][0]['text'],\n"
      "  m[2]['thinking_blocks'][1]['block_type'], json.loads(m[2]['raw_content_blocks_json']),\n"
      "  m[3]['content'], m[3]['created_at'], m[4]['tool_outcome'], 'tool_outcome' in m[3]]))\n";
  // This needs a python3 with tomllib on the machine; without it the test fails rather than being
  // skipped. The script and the path go as separate arguments, the path arriving as sys.argv[1].
  auto outcome = platform::process::run({.program = "python3", .args = {"-c", script, path.string()}},
                                        {.timeout = std::chrono::seconds(30)});
  ASSERT_TRUE(outcome.has_value());
  ASSERT_TRUE(outcome->status.success()) << outcome->err.text;
  // created_at is stored as a string and not as a TOML date, so all nine fraction digits come
  // through. The last value is false because a tool result without an outcome has no such key.
  EXPECT_EQ(outcome->out.text,
            R"([["alice", "bob"], "Look at 'a\\b' and \"c\"\nthen\ttell me", [], "not json", "line one\nline two", )"
            R"("redacted_thinking", [{"text": "x\ny", "type": "text"}], "file \"a\"\r\n\u0001 body", )"
            R"("2025-05-06T08:00:04.000000007Z", "cancelled", false])"
            "\n");
}


// The session text is built without the TOML writer; this is the same text through the writer.
namespace toml = platform::toml;

std::string names_text(const std::vector<std::string>& names) {
  std::vector<std::string> items;
  items.reserve(names.size());
  for (const std::string& name : names) items.push_back(toml::string_text(name));
  return toml::array_text(items, toml::ArrayLayout::one_per_line);
}

std::string time_text(Timestamp time) { return toml::basic_string_text(format_timestamp(time)); }

// Absent means no line, while a present but empty string is still written, as an empty value. The
// entry goes to whichever table was opened last, so a caller has to call this before opening
// another.
void write_optional(toml::DocumentBuilder& out, std::string_view key, const std::optional<std::string>& text) {
  if (text) out.entry(key, toml::string_text(*text));
}

// The order of entries has to match session_file_text exactly, since the two texts are compared as
// bytes.
void write_session(toml::DocumentBuilder& out, const SessionMeta& meta) {
  out.table({"session"})
      .entry("id", toml::string_text(meta.id))
      .entry("cwd", toml::string_text(meta.cwd))
      .entry("agents", names_text(meta.agents))
      .entry("total_tokens_used", toml::integer_text(meta.total_tokens_used))
      .entry("created_at", time_text(meta.created_at))
      .entry("updated_at", time_text(meta.updated_at));
}

// Scalars and inline arrays stay in the message's own table; the records follow as sub-tables.
void write_message_table(toml::DocumentBuilder& out, const MessageEntry& message) {
  out.array_table({"messages"}).entry("role", toml::string_text(message.role));
  write_optional(out, "agent_name", message.agent_name);
  write_optional(out, "addressee", message.addressee);
  out.entry("content", toml::string_text(message.content));
  // An array of tables is written as one header per element, so it cannot show a list with no
  // elements. The inline "[]" stands for that case, here and for thinking_blocks, and an absent
  // list leaves no trace.
  if (message.tool_calls && message.tool_calls->empty()) out.entry("tool_calls", "[]");
  write_optional(out, "tool_call_id", message.tool_call_id);
  write_optional(out, "tool_outcome", message.tool_outcome);
  if (message.whisper_targets) out.entry("whisper_targets", names_text(*message.whisper_targets));
  if (message.thinking_blocks && message.thinking_blocks->empty()) out.entry("thinking_blocks", "[]");
  write_optional(out, "raw_content_blocks_json", raw_blocks_text(message));
  out.entry("created_at", time_text(message.created_at));
}

void write_thinking_block(toml::DocumentBuilder& out, const ThinkingBlockEntry& block) {
  out.array_table({"messages", "thinking_blocks"});
  if (const auto* thinking = std::get_if<ThinkingEntry>(&block)) {
    out.entry("block_type", "\"thinking\"")
        .entry("text", toml::string_text(thinking->text))
        .entry("signature", toml::string_text(thinking->signature));
  } else {
    out.entry("block_type", "\"redacted_thinking\"")
        .entry("data", toml::string_text(std::get<RedactedThinkingEntry>(block).data));
  }
}

void write_message(toml::DocumentBuilder& out, const MessageEntry& message) {
  write_message_table(out, message);
  // The sub-tables follow in a fixed order: usage, tool calls, server tool uses, thinking blocks.
  // A list already written as "[]" runs its loop zero times, so its key is not defined twice.
  if (message.usage) {
    out.table({"messages", "usage"})
        .entry("prompt_tokens", toml::integer_text(message.usage->prompt_tokens))
        .entry("completion_tokens", toml::integer_text(message.usage->completion_tokens))
        .entry("total_tokens", toml::integer_text(message.usage->total_tokens));
  }
  if (message.tool_calls) {
    for (const ToolCallEntry& call : *message.tool_calls) {
      out.array_table({"messages", "tool_calls"})
          .entry("id", toml::string_text(call.id))
          .entry("name", toml::string_text(call.name))
          .entry("arguments", toml::string_text(call.arguments));
      write_optional(out, "thought_signature", call.thought_signature);
    }
  }
  for (const ServerToolUseEntry& use : message.server_tool_uses) {
    out.array_table({"messages", "server_tool_uses"}).entry("name", toml::string_text(use.name));
    write_optional(out, "query", use.query);
  }
  if (message.thinking_blocks) {
    for (const ThinkingBlockEntry& block : *message.thinking_blocks) write_thinking_block(out, block);
  }
}

std::string reference_text(const SessionFile& file) {
  toml::DocumentBuilder out;
  if (file.messages.empty()) out.entry("messages", "[]");
  write_session(out, file.session);
  for (const MessageEntry& message : file.messages) write_message(out, message);
  return std::move(out).finish();
}

// Each text lands in several fields, and the remainders of i vary which optional fields an entry
// has, so that many combinations meet without a nested loop. Even the role takes awkward text, as
// nothing is read back here.
TEST(SessionFileText, MatchesTheTomlWriterForAwkwardText) {
  const std::vector<std::string> texts = {
      "", "plain", "tab\there", "quote \" inside", "it's", "back\\slash", "line\nfeed", "cr\r\n",
      "both ' and \"", "three \"\"\" quotes\n", "three ''' singles\n", "'''\"\"\"\n", "bell \x07 and \x7f",
      "\x01\n", "\"\"\"\"\"\"\"", "ends with \"", "\"starts", "\xc3\xbc \xe4\xbb\xa3\n\"\"", "\\\n'''", "\b\f",
      "\"\n\"\"\n\"\"\"", "'''", "a''b\"\"c\\",
  };
  SessionFile file;
  file.session.id = "s'1";
  file.session.cwd = "/tmp/a \"b\"";
  file.session.agents = {"alice", "b\"ob"};
  // The largest unsigned 64-bit number, beyond TOML's signed range. Only the written digits are
  // compared; the reading test further down uses a smaller total.
  file.session.total_tokens_used = 18446744073709551615ULL;
  file.session.created_at = at("2025-05-06T08:00:00Z");
  file.session.updated_at = at("2025-05-06T08:00:09.250Z");
  for (std::size_t i = 0; i < texts.size(); ++i) {
    MessageEntry entry;
    entry.role = i % 2 == 0 ? "assistant" : texts[i];
    entry.content = texts[i];
    entry.agent_name = texts[(i + 1) % texts.size()];
    if (i % 3 == 0) entry.addressee = texts[(i + 2) % texts.size()];
    if (i % 4 == 0) entry.usage = UsageEntry{1, 2, 4294967295U};
    // Remainder 1 gives a present but empty list, 2 a filled one, and the others leave it absent.
    // For i = 2 the call's id is the text with a tab and its arguments are texts[5], the one with
    // a backslash.
    if (i % 5 == 1) entry.tool_calls.emplace();
    if (i % 5 == 2) {
      entry.tool_calls = std::vector<ToolCallEntry>{{texts[i], "read", texts[(i + 3) % texts.size()], texts[i]}};
    }
    if (i % 3 == 1) entry.tool_call_id = texts[i];
    if (i % 7 == 1) entry.tool_outcome = texts[(i + 4) % texts.size()];
    if (i % 4 == 1) entry.server_tool_uses = {{"web_search", texts[i]}, {"x", std::nullopt}};
    // The count comes from i % 3, so i = 2 gives two names, i = 6 an empty list and i = 10 a
    // single name. These are the sizes at which the array's layout changes.
    if (i % 4 == 2) entry.whisper_targets = std::vector<std::string>(i % 3, texts[i]);
    if (i % 5 == 3) entry.thinking_blocks.emplace();
    if (i % 5 == 4) {
      entry.thinking_blocks =
          std::vector<ThinkingBlockEntry>{ThinkingEntry{texts[i], "sig"}, RedactedThinkingEntry{texts[i]}};
    }
    // Remainders 5 and 2 never meet, so an entry holds its blocks either as ready JSON text or as
    // blocks, not both.
    if (i % 6 == 5) entry.raw_content_blocks_json = "[{\"type\":\"text\"}]";
    // A message's own blocks are written as they are made, never whole: the same text.
    if (i % 6 == 2) entry.raw_content_blocks = {nlohmann::json{{"type", "text"}, {"text", texts[i]}}, nlohmann::json{{"n", i}}};
    entry.created_at = at("2025-05-06T08:00:05.5Z");
    file.messages.push_back(std::move(entry));
  }
  EXPECT_EQ(session_file_text(file), reference_text(file));
  // Without messages the text takes its other shape, with the empty list ahead of the session
  // table.
  file.messages.clear();
  EXPECT_EQ(session_file_text(file), reference_text(file));
}


// Long runs of plain text are scanned a word at a time: a byte of note at any place within or
// across a word still picks the right form and reads back the same.
TEST(SessionFileText, AByteOfNoteAtEveryOffsetOfALongText) {
  for (const std::string special : {"\"", "'", "\\", "\t", "\n", "\x01", "\x7f", "\"\"\"", "'''", "\r\n"}) {
    // Offsets 0 to 17 put the special bytes at every position of two eight-byte words and into a
    // third, and the 21 letters after them leave plain text to scan on the far side. Ten specials
    // at 18 offsets make 180 texts.
    for (std::size_t offset = 0; offset < 18; ++offset) {
      const std::string content = std::string(offset, 'a') + special + std::string(21, 'b');
      SessionFile file;
      file.messages.push_back(message_entry(message(MessageRole::User, content), {}));
      const std::string text = session_file_text(file);
      EXPECT_EQ(text, reference_text(file)) << offset;
      auto read = parse_session_text(text);
      ASSERT_TRUE(read.has_value()) << read.error().message();
      EXPECT_EQ(read->messages.at(0).content, content) << offset;
    }
  }
}

TEST(SessionFileText, AwkwardTextReadsBackTheSameWithOrWithoutTheUsualLayout) {
  // Text that starts with line feeds is here because TOML drops one line feed right after a
  // multi-line opening: the writer has to add one of its own for the content to keep both. Text
  // ending in quotes is the matching case at the closing end.
  const std::vector<std::string> texts = {
      "", "plain", "tab\there", "quote \" inside", "it's", "back\\slash", "line\nfeed", "cr\r\n",
      "both ' and \"", "three \"\"\" quotes\n", "three ''' singles\n", "'''\"\"\"\n", "bell \x07 and \x7f",
      "\x01\n", "\"\"\"\"\"\"\"", "ends with \"", "ends with ''\n", "\"starts", "\xc3\xbc \xe4\xbb\xa3\n\"\"",
      "\\\n'''", "\b\f", "\"\n\"\"\n\"\"\"", "'''", "a''b\"\"c\\", "\n\nleading line feeds",
  };
  SessionFile file;
  file.session.id = "s'1";
  file.session.cwd = "/tmp/a \"b\"";
  file.session.agents = {"alice", "b\"ob"};
  file.session.total_tokens_used = 123456789012345ULL;
  file.session.created_at = at("2025-05-06T08:00:00Z");
  file.session.updated_at = at("2025-05-06T08:00:09.250Z");
  for (std::size_t i = 0; i < texts.size(); ++i) {
    MessageEntry entry;
    entry.role = i % 2 == 0 ? "assistant" : "user";
    entry.content = texts[i];
    if (i % 2 == 0) entry.agent_name = texts[(i + 1) % texts.size()];
    if (i % 3 == 0) entry.addressee = texts[(i + 2) % texts.size()];
    if (i % 4 == 0) entry.usage = UsageEntry{1, 2, 4294967295U};
    if (i % 5 == 1) entry.tool_calls.emplace();
    if (i % 5 == 2) {
      // Two calls in a row, the second without a signature, show that the first call's signature
      // is not carried over to the next.
      entry.tool_calls = std::vector<ToolCallEntry>{{texts[i], "read", texts[(i + 3) % texts.size()], texts[i]},
                                                    {"b", "c", "{}", std::nullopt}};
    }
    if (i % 3 == 1) entry.tool_call_id = texts[i];
    // The outcome may be any text at this level, because the entry keeps the word as it stands; it
    // is matched to a known outcome only when a conversation is made from it.
    if (i % 7 == 1) entry.tool_outcome = texts[(i + 4) % texts.size()];
    if (i % 4 == 1) entry.server_tool_uses = {{"web_search", texts[i]}, {"x", std::nullopt}};
    if (i % 4 == 2) entry.whisper_targets = std::vector<std::string>(i % 3, texts[i]);
    if (i % 5 == 3) entry.thinking_blocks.emplace();
    if (i % 5 == 4) {
      entry.thinking_blocks =
          std::vector<ThinkingBlockEntry>{ThinkingEntry{texts[i], "sig"}, RedactedThinkingEntry{texts[i]}};
    }
    if (i % 6 == 5) entry.raw_content_blocks_json = "[{\"type\":\"text\"}]";
    // A message's own blocks are written as they are made, never whole: the same text.
    if (i % 6 == 2) entry.raw_content_blocks = {nlohmann::json{{"type", "text"}, {"text", texts[i]}}, nlohmann::json{{"n", i}}};
    entry.created_at = at("2025-05-06T08:00:05.5Z");
    file.messages.push_back(std::move(entry));
  }
  const std::string text = session_file_text(file);
  auto read = parse_session_text(text);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  // Whole files are compared, so a field lost, a list turned from empty to absent or a changed
  // byte in any entry shows up here.
  EXPECT_EQ(*read, file);
  // A comment the writer never writes: the same file through the general reader.
  auto commented = parse_session_text("# note\n" + text);
  ASSERT_TRUE(commented.has_value()) << commented.error().message();
  EXPECT_EQ(*commented, file);
}

}  // namespace
}  // namespace zarn::core::persistence
