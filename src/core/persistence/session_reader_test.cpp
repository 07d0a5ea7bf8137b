/*
 * Feeds hand-written TOML to the session reader and pins down what loads, what is refused and the
 * exact wording of each refusal. Most texts grow from one small valid `[session]` table, with a
 * line swapped by `session_with` or more text appended by `with_session`, and go to
 * `parse_session_text` in memory. Only the Io failures go through `load_session_file`, since they
 * depend on a real path or on the UTF-8 check that the in-memory entry leaves out. The tests share
 * nothing but that constant table, so they can run in any order.
 */
#include "core/persistence/session_reader.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/persistence/error_test_support.hpp"
#include "core/persistence/session_reader_test_support.hpp"
#include "platform/fs/atomic_write.hpp"
#include "support/temp_dir.hpp"

namespace zarn::core::persistence {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kSession = R"([session]
id = "abc"
cwd = "/p"
agents = []
created_at = "2025-01-31T10:00:00Z"
updated_at = "2025-01-31T10:00:00Z"
)";

// The added text continues the `[session]` table: a bare key before the first new header, such as
// `extra = ...`, belongs to that table and not to the root of the file.
std::string with_session(std::string_view rest) { return std::string(kSession) + std::string(rest); }

// The file with its session table's `key` line replaced, or `line` added first when the table
// has no such key.
std::string session_with(std::string_view key, std::string_view line) {
  // `line` may hold several lines, which is how a case adds a key beside the one it replaces.
  std::string text(kSession);
  // The leading newline ties the match to the start of a line, so a key is not found inside a
  // value or as the tail of a longer key.
  const std::size_t found = text.find(std::string("\n").append(key).append(" = "));
  // An absent key goes right under the header: the first newline is at index 9, after `[session]`,
  // so the line is inserted at index 10.
  if (found == std::string::npos) return text.insert(text.find('\n') + 1, std::string(line) + "\n");
  // Steps past the matched newline. The replacement stops before the line's own newline, so both
  // neighbouring lines stay intact.
  const std::size_t start = found + 1;
  text.replace(start, text.find('\n', start) - start, line);
  return text;
}

// Gives the bare reason, without the position and caret lines, so the table of cases need not
// repeat the layout.
std::string reason_of(const std::string& text) {
  auto read = parse_session_text(text);
  // No case expects this word, so a broken text that loads by mistake shows up as a mismatch.
  if (read) return "loaded";
  const auto* toml = std::get_if<PersistenceError::Toml>(&PersistenceErrorProbe::detail(read.error()));
  // An error of another kind comes back as its full message, which makes a wrong kind visible in
  // the comparison too.
  return toml != nullptr ? toml->error.reason() : read.error().message();
}

// `text` owns its characters because the helpers return temporaries; the two views are safe only
// while they are given string literals.
struct Broken {
  std::string_view name;
  std::string text;
  std::string_view reason;
};

// Several cases hold two faults and so fix which one wins. A value of the wrong kind is reported
// before a missing field (`agents = "x"` with no `id`), and an earlier fault before a later one
// (`messages = 5` ahead of `id = 1`).
TEST(SessionReader, BrokenFilesGiveTheirMessages) {
  // The range cases sit one past the limit: 18446744073709551616 is 2^64 and 4294967296 is 2^32.
  // The short session array has three elements yet reports length 4: `total_tokens_used`, fourth
  // in order, may be left out, so the first lack is after four fields. An unquoted date-time
  // counts as a map, so as a block it fails for want of `block_type`. Unknown keys are not exempt
  // from number limits, as the `extra` cases show.
  const std::vector<Broken> cases = {
      {"empty file", "", "missing field `session`"},
      {"negative total", session_with("total_tokens_used", "total_tokens_used = -1"),
       "invalid value: integer `-1`, expected u64"},
      {"total beyond u64", session_with("total_tokens_used", "total_tokens_used = 18446744073709551616"),
       "invalid type: integer `18446744073709551616` as i128, expected u64"},
      {"count beyond u32",
       with_session("\n[[messages]]\nrole = \"assistant\"\ncontent = \"\"\ncreated_at = \"2025-01-31T10:00:00Z\"\n"
                    "[messages.usage]\nprompt_tokens = 4294967296\ncompletion_tokens = 0\ntotal_tokens = 0\n"),
       "invalid value: integer `4294967296`, expected u32"},
      {"usage count missing",
       with_session("[[messages]]\nrole = \"assistant\"\ncontent = \"\"\ncreated_at = \"2025-01-31T10:00:00Z\"\n"
                    "usage = { prompt_tokens = 1, total_tokens = 2 }\n"),
       "missing field `completion_tokens`"},
      {"usage as text",
       with_session("[[messages]]\nrole = \"user\"\ncontent = \"\"\ncreated_at = \"2025-01-31T10:00:00Z\"\nusage = \"x\"\n"),
       "invalid type: string \"x\", expected struct UsageEntry"},
      {"unquoted date-time", session_with("created_at", "created_at = 2025-01-31T10:00:00Z"),
       "invalid type: map, expected an RFC 3339 formatted date and time string"},
      {"date-time without zone", session_with("created_at", "created_at = \"2025-01-31T10:00:00\""),
       "premature end of input"},
      {"month 13", session_with("updated_at", "updated_at = \"2025-13-01T10:00:00Z\""), "input is out of range"},
      {"February 30", session_with("updated_at", "updated_at = \"2025-02-30T10:00:00Z\""), "input is out of range"},
      {"hour 24", session_with("updated_at", "updated_at = \"2025-01-31T24:00:00Z\""), "input is out of range"},
      {"separator", session_with("updated_at", "updated_at = \"2025-01-31X10:00:00Z\""),
       "input contains invalid characters"},
      {"trailing text", session_with("updated_at", "updated_at = \"2025-01-31T10:00:00Z!\""), "trailing input"},
      {"date-time as number", session_with("updated_at", "updated_at = 5"),
       "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
      {"role as number",
       with_session("[[messages]]\nrole = 5\ncontent = \"\"\ncreated_at = \"2025-01-31T10:00:00Z\"\n"),
       "invalid type: integer `5`, expected a string"},
      {"message without created_at", with_session("[[messages]]\nrole = \"user\"\ncontent = \"\"\n"),
       "missing field `created_at`"},
      {"agents as text with id missing",
       "[session]\ncwd = \"/p\"\nagents = \"x\"\ncreated_at = \"2025-01-31T10:00:00Z\"\n"
       "updated_at = \"2025-01-31T10:00:00Z\"\n",
       "invalid type: string \"x\", expected a sequence"},
      {"messages before session", "messages = 5\n[session]\nid = 1\n",
       "invalid type: integer `5`, expected a sequence"},
      {"session as a short array", "session = [\"abc\", \"/p\", []]\n",
       "invalid length 4, expected struct SessionMeta with 6 elements"},
      {"message as a short array", "messages = [[\"user\"]]\n" + std::string(kSession),
       "invalid length 1, expected struct MessageEntry with 13 elements"},
      {"tool call without arguments",
       with_session("[[messages]]\nrole = \"assistant\"\ncontent = \"\"\ncreated_at = \"2025-01-31T10:00:00Z\"\n"
                    "[[messages.tool_calls]]\nid = \"c\"\nname = \"n\"\n"),
       "missing field `arguments`"},
      {"unknown block type",
       with_session("[[messages]]\nrole = \"assistant\"\ncontent = \"\"\ncreated_at = \"2025-01-31T10:00:00Z\"\n"
                    "[[messages.thinking_blocks]]\nblock_type = \"thought\"\ntext = \"t\"\n"),
       "unknown variant `thought`, expected `thinking` or `redacted_thinking`"},
      {"block without block_type",
       with_session("[[messages]]\nrole = \"assistant\"\ncontent = \"\"\ncreated_at = \"2025-01-31T10:00:00Z\"\n"
                    "[[messages.thinking_blocks]]\ntext = \"t\"\nsignature = \"s\"\n"),
       "missing field `block_type`"},
      {"redacted block without data",
       with_session("[[messages]]\nrole = \"assistant\"\ncontent = \"\"\ncreated_at = \"2025-01-31T10:00:00Z\"\n"
                    "[[messages.thinking_blocks]]\nblock_type = \"redacted_thinking\"\ntext = \"t\"\nsignature = \"s\"\n"),
       "missing field `data`"},
      {"block type as number",
       with_session("[[messages]]\nrole = \"assistant\"\ncontent = \"\"\ncreated_at = \"2025-01-31T10:00:00Z\"\n"
                    "thinking_blocks = [{ block_type = 1 }]\n"),
       "invalid type: integer `1`, expected variant identifier"},
      {"block as a number",
       with_session("[[messages]]\nrole = \"assistant\"\ncontent = \"\"\ncreated_at = \"2025-01-31T10:00:00Z\"\n"
                    "thinking_blocks = [5]\n"),
       "invalid type: integer `5`, expected internally tagged enum ThinkingBlockEntry"},
      {"block as an unquoted date-time",
       with_session("[[messages]]\nrole = \"assistant\"\ncontent = \"\"\ncreated_at = \"2025-01-31T10:00:00Z\"\n"
                    "thinking_blocks = [2025-01-31T10:00:00Z]\n"),
       "missing field `block_type`"},
      {"huge number held in a block",
       with_session("[[messages]]\nrole = \"assistant\"\ncontent = \"\"\ncreated_at = \"2025-01-31T10:00:00Z\"\n"
                    "[[messages.thinking_blocks]]\nblock_type = \"redacted_thinking\"\ndata = \"d\"\n"
                    "extra = 18446744073709551616\n"),
       "invalid type: integer `18446744073709551616` as i128, expected any value"},
      {"unknown key beyond 128 bits", with_session("extra = 999999999999999999999999999999999999999999\n"),
       "integer number overflowed"},
      {"unknown key float overflow", session_with("id", "id = \"abc\"\nextra = 1e999"), "floating-point number overflowed"},
      {"duplicate key", session_with("id", "id = \"abc\"\nid = \"def\""), "duplicate key `id`"},
  };
  // EXPECT lets the remaining cases run after a mismatch, and the printed name and text tell which
  // one failed.
  for (const Broken& c : cases) EXPECT_EQ(reason_of(c.text), c.reason) << c.name << "\n" << c.text;
}

// Compares whole messages, layout included, where the table of cases looks at the reason alone.
TEST(SessionReader, MessagePointsAtTheFaultyValue) {
  auto read = parse_session_text(session_with("agents", "agents = []\ntotal_tokens_used = -1"));
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message(),
            "TOML parse error: TOML parse error at line 5, column 21\n"
            "  |\n"
            "5 | total_tokens_used = -1\n"
            "  |                     ^^\n"
            "invalid value: integer `-1`, expected u64\n");

  // Columns count characters; a missing field points at the table that lacks it.
  auto missing = parse_session_text("[session]\nid = \"\xc3\xa9\xc3\xa9\"\ncwd = \"/p\"\n");
  // Three required fields are lacking here, `agents`, `created_at` and `updated_at`; the one named
  // is the first in field order. The ASSERT has to come first, because `error()` may be called
  // only on a result that holds an error.
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            "TOML parse error: TOML parse error at line 1, column 1\n"
            "  |\n"
            "1 | [session]\n"
            "  | ^^^^^^^^^\n"
            "missing field `agents`\n");
}

TEST(SessionReader, AcceptedFormsAndDefaults) {
  auto bare = parse_session_text(std::string(kSession));
  // The streamed `error()` is evaluated only when the assertion fails, which is the one case where
  // there is an error to read.
  ASSERT_TRUE(bare.has_value()) << bare.error().message();
  EXPECT_TRUE(bare->messages.empty());
  EXPECT_EQ(bare->session.total_tokens_used, 0u);

  // 2^64 - 1, the largest total that fits and one below the value refused among the broken files.
  auto biggest = parse_session_text(session_with("agents", "agents = [\"a\"]\ntotal_tokens_used = 18446744073709551615"));
  ASSERT_TRUE(biggest.has_value()) << biggest.error().message();
  EXPECT_EQ(biggest->session.total_tokens_used, 18446744073709551615u);

  // Two spellings of one instant: 11:00 at +01:00 is 10:00 UTC. They also cover a space in place
  // of `T`, a space before the zone and a lower-case `utc`, while the nested `extra` value is
  // skipped.
  auto offsets = parse_session_text(
      "[session]\nid = \"abc\"\ncwd = \"/p\"\nagents = []\nextra = { a = [1, { b = 2 }] }\n"
      "created_at = \"2025-01-31 11:00:00+01:00\"\nupdated_at = \"2025-01-31T10:00:00 utc\"\n");
  ASSERT_TRUE(offsets.has_value()) << offsets.error().message();
  EXPECT_EQ(offsets->session.created_at, offsets->session.updated_at);
  // The offset is not kept: the time is written back in UTC with `Z`.
  EXPECT_EQ(format_timestamp(offsets->session.created_at), "2025-01-31T10:00:00Z");

  // A table may also be given as an array of its values in field order: id, cwd, agents, total,
  // created, updated.
  auto positional = parse_session_text(
      "session = [\"abc\", \"/p\", [\"x\"], 7, \"2025-01-31T10:00:00Z\", \"2025-01-31T10:00:00Z\"]\n");
  ASSERT_TRUE(positional.has_value()) << positional.error().message();
  EXPECT_EQ(positional->session.total_tokens_used, 7u);
  EXPECT_EQ(positional->session.agents, std::vector<std::string>{"x"});
}

TEST(SessionReader, PresentEmptyListsDifferFromAbsentOnes) {
  // The first message writes its lists as empty, the second leaves them out, and the third has a
  // block with surplus keys. `unknown_root` lands in the `[session]` table, which is still open at
  // that point.
  auto read = parse_session_text(with_session(
      "unknown_root = true\n"
      "[[messages]]\nrole = \"whatever\"\ncontent = \"a\"\ncreated_at = \"2025-01-31T10:00:00Z\"\n"
      "tool_calls = []\nwhisper_targets = []\nthinking_blocks = []\nunknown = [1, \"x\"]\n"
      "[[messages]]\nrole = \"user\"\ncontent = \"b\"\ncreated_at = \"2025-01-31T10:00:00Z\"\n"
      "[[messages]]\nrole = \"assistant\"\ncontent = \"c\"\ncreated_at = \"2025-01-31T10:00:00Z\"\n"
      "[[messages.thinking_blocks]]\nblock_type = \"thinking\"\ntext = \"t\"\nsignature = \"s\"\ndata = 1\nmore = 2\n"));
  ASSERT_TRUE(read.has_value()) << read.error().message();
  ASSERT_EQ(read->messages.size(), 3u);
  const MessageEntry& empty = read->messages[0];
  EXPECT_EQ(empty.role, "whatever");
  // An optional holding an empty vector does not equal an empty optional, so this fails if a
  // written `[]` is read as absent.
  EXPECT_EQ(empty.tool_calls, std::optional<std::vector<ToolCallEntry>>(std::vector<ToolCallEntry>{}));
  EXPECT_EQ(empty.whisper_targets, std::optional<std::vector<std::string>>(std::vector<std::string>{}));
  EXPECT_TRUE(empty.thinking_blocks.has_value() && empty.thinking_blocks->empty());
  const MessageEntry& absent = read->messages[1];
  EXPECT_FALSE(absent.tool_calls.has_value());
  EXPECT_FALSE(absent.whisper_targets.has_value());
  EXPECT_FALSE(absent.thinking_blocks.has_value());
  // This list is not optional, so an absent one reads as empty and the difference is not kept.
  EXPECT_TRUE(absent.server_tool_uses.empty());
  ASSERT_TRUE(read->messages[2].thinking_blocks.has_value());
  // `data` belongs to the redacted kind; in a `thinking` block it is ignored like `more`, even
  // though its value is a number.
  EXPECT_EQ(read->messages[2].thinking_blocks->at(0), ThinkingBlockEntry(ThinkingEntry{"t", "s"}));
}

TEST(SessionReader, FilesThatCannotBeReadAsTextFailWithIo) {
  const zarn::test::TempDir scratch;
  const stdfs::path& dir = scratch.path();
  // The stray byte sits in a TOML comment, where it touches no value, so the refusal must come
  // from checking the file as a whole.
  ASSERT_TRUE(platform::fs::atomic_write(dir / "bad.toml", with_session("# \xff\n")).has_value());

  auto bad = load_session_file(dir / "bad.toml");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "IO error: stream did not contain valid UTF-8");

  // Nothing creates this file, so the system's own error text is expected behind the `IO error: `
  // prefix.
  auto missing = load_session_file(dir / "missing.toml");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "IO error: No such file or directory");
  EXPECT_EQ(debug_text(missing.error()), "Io(No such file or directory)");
}

// Every cut of a saved file either loads or fails cleanly; none crashes or loops.
TEST(SessionReader, EveryTruncationOfASavedFileIsHandled) {
  // Mixes multi-line and literal strings, an array over several lines, nested tables and arrays of
  // tables, so that cuts fall inside many kinds of syntax.
  const std::string text = with_session(
      "\n[[messages]]\nrole = \"user\"\ncontent = \"\"\"\nline \"one\"\nline two\"\"\"\n"
      "whisper_targets = [\n    \"bob\",\n    \"carol\",\n]\ncreated_at = \"2025-01-31T10:00:00.250Z\"\n"
      "\n[[messages]]\nrole = \"assistant\"\nagent_name = \"alice\"\ncontent = '''\nC:\\x\n'''\n"
      "raw_content_blocks_json = '[{\"a\":1}]'\ncreated_at = \"2025-01-31T10:00:01Z\"\n"
      "\n[messages.usage]\nprompt_tokens = 1\ncompletion_tokens = 2\ntotal_tokens = 3\n"
      "\n[[messages.tool_calls]]\nid = \"c\"\nname = \"n\"\narguments = '{\"x\":\"\\u00e9\"}'\n"
      "\n[[messages.server_tool_uses]]\nname = \"web_search\"\nquery = \"q\"\n"
      "\n[[messages.thinking_blocks]]\nblock_type = \"redacted_thinking\"\ndata = \"d\"\n");
  // The whole text has to load first; otherwise failing cuts would prove nothing about truncation.
  ASSERT_TRUE(parse_session_text(text).has_value());
  std::size_t loaded = 0;
  // Runs from the empty text up to one byte short of the whole, so the complete file is not
  // counted among the cuts that load.
  for (std::size_t length = 0; length < text.size(); ++length) {
    if (parse_session_text(text.substr(0, length)).has_value()) ++loaded;
  }
  // Cuts at line ends inside the session table's tail, say, still load; most do not.
  EXPECT_LT(loaded, text.size() / 2);
}

}  // namespace
}  // namespace zarn::core::persistence
