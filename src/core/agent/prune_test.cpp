/*
 * Checks pruning from the outside: short histories are built by helpers, pruned, and compared with
 * what should survive. Most rules live in one parameterised table whose rows compare text
 * summaries of the remaining messages, so a wrongly dropped, kept or reordered message shows up as
 * a differing line. Separate tests cover what the table does not spell out: ids reused across
 * rounds, message fields other than text and calls, and the path key on its own.
 */
#include "core/agent/prune.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "core/agent/history_view_test_support.hpp"

namespace zarn::core::agent {
namespace {

using namespace testing;

// One round: a silent assistant message with one call, and its result.
std::vector<ChatMessage> round(std::string id, std::string name, std::string arguments, std::string output) {
  // The empty text lets a superseded round vanish completely, since an assistant message left with
  // neither calls nor visible text is dropped. The same id goes into both messages so that the
  // result can be matched to its call.
  return {calls("alice", "", {call(id, name, arguments)}), result(name, id, output)};
}

// Joins the rounds in the order given, which matters because only a later call can supersede an
// earlier one. Elements of an initializer_list are const, so the messages are copied.
std::vector<ChatMessage> rounds(std::initializer_list<std::vector<ChatMessage>> parts) {
  std::vector<ChatMessage> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// One row of the table. The expected list holds one summary line for each surviving message, in
// order, so a round that is kept adds two lines and a round that is dropped adds none. The name
// also becomes the test's name, so it must be unique and use only letters, digits and underscores,
// as GoogleTest requires.
struct PruneCase {
  const char* name;
  std::vector<ChatMessage> history;
  std::vector<std::string> expected;
  // GoogleTest finds this by argument-dependent lookup and prints the row's name on failure;
  // without it, the report would show the raw bytes of the struct.
  friend void PrintTo(const PruneCase& c, std::ostream* out) { *out << c.name; }
};

class PruneTable : public ::testing::TestWithParam<PruneCase> {};

TEST_P(PruneTable, KeepsExactlyTheCallsNotSuperseded) {
  // The history is passed by value, so the row itself stays unchanged.
  EXPECT_EQ(summaries(prune_superseded_tool_calls(GetParam().history)), GetParam().expected);
}

// With neither offset nor limit, this read runs from 0 to the open end and therefore covers any
// earlier read of a.rs.
const char* const kWhole = R"({"file_path":"a.rs"})";

// The range rows follow from start and end. A read of 1 to 101 then 50 to 60 keeps both, because 1
// lies before 50. An open read from 10 is not covered by 1 to 21, as its end is larger. A read
// from 1 leaves an earlier one from 0 alone, until a third read from 0 removes both. In the
// saturating row, the later end is capped at the maximum, so 10 to the maximum covers 20 to the
// maximum. Offsets of 5.0, -1 and "5" all count as 0, so each read replaces the one before.
INSTANTIATE_TEST_SUITE_P(
    Rules, PruneTable,
    ::testing::Values(
        PruneCase{"RepeatedReadDropsSilentMessage",
                  rounds({round("1", "read_file", kWhole, "v1"), round("2", "read_file", kWhole, "v2")}),
                  {R"(assistant alice:  [2:read_file {"file_path":"a.rs"}])", "tool read_file #2: v2"}},
        PruneCase{"RepeatedReadKeepsTextOfFirstMessage",
                  {calls("alice", "Looking.", {call("1", "read_file", kWhole)}), result("read_file", "1", "v1"),
                   calls("alice", "", {call("2", "read_file", kWhole)}), result("read_file", "2", "v2")},
                  {"assistant alice: Looking.", R"(assistant alice:  [2:read_file {"file_path":"a.rs"}])",
                   "tool read_file #2: v2"}},
        PruneCase{
            "SmallerLaterRangeKeepsBoth",
            rounds({round("1", "read_file", R"({"file_path":"a.rs","offset":1,"limit":100})", "big"),
                    round("2", "read_file", R"({"file_path":"a.rs","offset":50,"limit":10})", "small")}),
            {R"(assistant alice:  [1:read_file {"file_path":"a.rs","offset":1,"limit":100}])", "tool read_file #1: big",
             R"(assistant alice:  [2:read_file {"file_path":"a.rs","offset":50,"limit":10}])",
             "tool read_file #2: small"}},
        PruneCase{"WholeReadCoversEarlierRange",
                  rounds({round("1", "read_file", R"({"file_path":"a.rs","offset":50,"limit":10})", "small"),
                          round("2", "read_file", kWhole, "all")}),
                  {R"(assistant alice:  [2:read_file {"file_path":"a.rs"}])", "tool read_file #2: all"}},
        PruneCase{"OpenEndedEarlierReadIsNotCovered",
                  rounds({round("1", "read_file", R"({"file_path":"a.rs","offset":10})", "tail"),
                          round("2", "read_file", R"({"file_path":"a.rs","offset":1,"limit":20})", "head")}),
                  {R"(assistant alice:  [1:read_file {"file_path":"a.rs","offset":10}])", "tool read_file #1: tail",
                   R"(assistant alice:  [2:read_file {"file_path":"a.rs","offset":1,"limit":20}])",
                   "tool read_file #2: head"}},
        PruneCase{"EditMakesEarlierReadObsolete",
                  rounds({round("1", "read_file", kWhole, "old"),
                          round("2", "edit_file", R"({"file_path":"a.rs","old_string":"x","new_string":"y"})", "diff"),
                          round("3", "read_file", kWhole, "new")}),
                  {R"(assistant alice:  [2:edit_file {"file_path":"a.rs","old_string":"x","new_string":"y"}])",
                   "tool edit_file #2: diff", R"(assistant alice:  [3:read_file {"file_path":"a.rs"}])",
                   "tool read_file #3: new"}},
        PruneCase{"EditsAndUnreadWritesStay",
                  rounds({round("1", "edit_file", R"({"file_path":"a.rs"})", "d1"),
                          round("2", "edit_file", R"({"file_path":"a.rs"})", "d2"),
                          round("3", "write_file", R"({"file_path":"b.rs"})", "w")}),
                  {R"(assistant alice:  [1:edit_file {"file_path":"a.rs"}])", "tool edit_file #1: d1",
                   R"(assistant alice:  [2:edit_file {"file_path":"a.rs"}])", "tool edit_file #2: d2",
                   R"(assistant alice:  [3:write_file {"file_path":"b.rs"}])", "tool write_file #3: w"}},
        PruneCase{"PathSpellingsOfOneRelativeFile",
                  rounds({round("1", "read_file", R"({"file_path":"./src/a.rs"})", "v1"),
                          round("2", "read_file", R"({"path":"src\\a.rs"})", "v2"),
                          round("3", "read_file", R"({"file_path":"/w/src/a.rs"})", "abs"),
                          round("4", "read_file", R"({"file_path":"src/a.rs"})", "v3")}),
                  {R"(assistant alice:  [3:read_file {"file_path":"/w/src/a.rs"}])", "tool read_file #3: abs",
                   R"(assistant alice:  [4:read_file {"file_path":"src/a.rs"}])", "tool read_file #4: v3"}},
        PruneCase{"SearchKeyIgnoresMemberOrderAndSpacing",
                  rounds({round("1", "glob", R"({"pattern":"*.rs","path":"src"})", "g1"),
                          round("2", "grep", R"({"pattern":"*.rs","path":"src"})", "r1"),
                          round("3", "glob", R"({ "path" : "src", "pattern" : "*.rs" })", "g2")}),
                  {R"(assistant alice:  [2:grep {"pattern":"*.rs","path":"src"}])", "tool grep #2: r1",
                   R"(assistant alice:  [3:glob { "path" : "src", "pattern" : "*.rs" }])", "tool glob #3: g2"}},
        PruneCase{"RepeatedFetch",
                  rounds({round("1", "fetch_url", R"({"url":"https://x.y"})", "p1"),
                          round("2", "fetch_url", R"({"url":"https://x.y"})", "p2")}),
                  {R"(assistant alice:  [2:fetch_url {"url":"https://x.y"}])", "tool fetch_url #2: p2"}},
        PruneCase{
            "OtherToolsNeverPruned",
            rounds({round("1", "shell", R"({"command":"ls"})", "a"), round("2", "shell", R"({"command":"ls"})", "b"),
                    round("3", "activate_skill", R"({"name":"pdf"})", "s"),
                    round("4", "activate_skill", R"({"name":"pdf"})", "t")}),
            {R"(assistant alice:  [1:shell {"command":"ls"}])", "tool shell #1: a",
             R"(assistant alice:  [2:shell {"command":"ls"}])", "tool shell #2: b",
             R"(assistant alice:  [3:activate_skill {"name":"pdf"}])", "tool activate_skill #3: s",
             R"(assistant alice:  [4:activate_skill {"name":"pdf"}])", "tool activate_skill #4: t"}},
        PruneCase{"PartlySupersededMessageKeepsItsOtherCall",
                  {calls("alice", "", {call("1", "read_file", kWhole), call("2", "shell", R"({"command":"ls"})")}),
                   result("read_file", "1", "v1"), result("shell", "2", "out"),
                   calls("alice", "", {call("3", "read_file", kWhole)}), result("read_file", "3", "v2")},
                  {R"(assistant alice:  [2:shell {"command":"ls"}])", "tool shell #2: out",
                   R"(assistant alice:  [3:read_file {"file_path":"a.rs"}])", "tool read_file #3: v2"}},
        PruneCase{"UnparsableArgumentsReadTheEmptyPathWhole",
                  rounds({round("1", "read_file", "{oops", "e1"), round("2", "read_file", "", "e2")}),
                  {"assistant alice:  [2:read_file ]", "tool read_file #2: e2"}},
        PruneCase{"OffsetsThatAreNotPlainIntegersCountAsNone",
                  rounds({round("1", "read_file", kWhole, "v1"),
                          round("2", "read_file", R"({"file_path":"a.rs","offset":5.0})", "v2"),
                          round("3", "read_file", R"({"file_path":"a.rs","offset":-1})", "v3"),
                          round("4", "read_file", R"({"file_path":"a.rs","offset":"5"})", "v4")}),
                  {R"(assistant alice:  [4:read_file {"file_path":"a.rs","offset":"5"}])", "tool read_file #4: v4"}},
        PruneCase{"ReadFromLineOneDoesNotCoverReadFromZero",
                  rounds({round("1", "read_file", kWhole, "v1"),
                          round("2", "read_file", R"({"file_path":"a.rs","offset":1})", "v2"),
                          round("3", "read_file", kWhole, "v3")}),
                  {R"(assistant alice:  [3:read_file {"file_path":"a.rs"}])", "tool read_file #3: v3"}},
        PruneCase{
            "RangeEndSaturates",
            rounds({round("1", "read_file", R"({"file_path":"a.rs","offset":20})", "v1"),
                    round("2", "read_file", R"({"file_path":"a.rs","offset":10,"limit":18446744073709551615})", "v2")}),
            {R"(assistant alice:  [2:read_file {"file_path":"a.rs","offset":10,"limit":18446744073709551615}])",
             "tool read_file #2: v2"}},
        PruneCase{
            "NoToolCallsUnchanged", {user("hi"), answer("alice", "hello")}, {"user -: hi", "assistant alice: hello"}}),
    [](const auto& test) { return std::string(test.param.name); });

// Providers number calls per request, so one id names a different call in each round.
TEST(Prune, ReusedIdAcrossThreeRoundsKeepsEveryResultNotSuperseded) {
  // The rounds occupy messages 0 to 5, with calls at 0, 2 and 4 all named "t". The second glob
  // supersedes only the call at 0, so just the result at 1 goes. Matching by id alone would also
  // drop the results at 3 and 5.
  const auto pruned = prune_superseded_tool_calls(
      rounds({round("t", "glob", R"({"pattern":"*"})", "first"), round("t", "glob", R"({"pattern":"*"})", "second"),
              round("t", "read_file", kWhole, "third")}));
  std::vector<std::string> results;
  for (const ChatMessage& message : pruned) {
    // Only results are collected, since the shared id could not tell the assistant messages'
    // answers apart.
    if (message.role == MessageRole::Tool) results.push_back(message.content);
  }
  EXPECT_EQ(results, (std::vector<std::string>{"second", "third"}));
}

TEST(Prune, TrimmedMessageLosesProviderBlocksButKeepsTheRest) {
  // Call 3 reads the same file as call 1 and supersedes it, and call 4 then supersedes call 3. The
  // first message thus loses one of its two calls, the second loses its only call but has text,
  // and the third stays whole. No tool results are needed, because pruning looks at the calls
  // alone.
  ChatMessage both = calls("alice", "", {call("1", "read_file", kWhole), call("2", "shell", "{}")});
  // Filled in beforehand so that finding the blocks empty afterwards proves they were cleared.
  both.raw_content_blocks = {nlohmann::json{{"type", "tool_use"}}};
  both.images = {{"png", "image/png", "a.png"}};
  // Stands for the fields that pruning must carry over untouched.
  both.addressee = "bob";
  ChatMessage texted = calls("alice", "Reading.", {call("3", "read_file", kWhole)});
  texted.raw_content_blocks = {nlohmann::json{{"type", "text"}}};
  // The braces copy both and texted into the history, so the originals remain available for
  // comparison below.
  const auto pruned = prune_superseded_tool_calls({both, texted, calls("alice", "", {call("4", "read_file", kWhole)})});

  // A fatal check, because the lines after it index into the result and would read out of bounds
  // if messages were missing.
  ASSERT_EQ(pruned.size(), 3u);
  // The shell call is the one left.
  EXPECT_EQ(pruned[0].tool_calls->size(), 1u);
  EXPECT_TRUE(pruned[0].raw_content_blocks.empty());
  EXPECT_TRUE(pruned[0].images.empty());
  EXPECT_EQ(pruned[0].addressee, "bob");
  // Trimming edits the existing message instead of building a fresh one, so its creation time
  // survives.
  EXPECT_EQ(pruned[0].created_at, both.created_at);
  // With no calls left, the optional itself is reset, not left holding an empty list.
  EXPECT_FALSE(pruned[1].tool_calls.has_value());
  EXPECT_TRUE(pruned[1].raw_content_blocks.empty());
  EXPECT_EQ(pruned[1].content, "Reading.");
}

TEST(Prune, NormalizePathKey) {
  // Only one leading "./" is removed, so "././a" keeps its second one, and "./" alone becomes
  // empty. Doubled slashes, ".." and letter case pass through unchanged. The backslash form of
  // "./a" works only because slashes are converted before the prefix is tested.
  const std::pair<const char*, const char*> cases[] = {
      {"./src/a.rs", "src/a.rs"}, {"src\\a.rs", "src/a.rs"},  {".\\a", "a"}, {"./", ""}, {"././a", "./a"},
      {"a//b/../c", "a//b/../c"}, {"/abs/A.rs", "/abs/A.rs"}, {"", ""},
  };
  // The input path is added to the failure message, since the loop would otherwise not show which
  // pair failed.
  for (const auto& [path, key] : cases) EXPECT_EQ(normalize_path_key(path), key) << path;
}

}  // namespace
}  // namespace zarn::core::agent
