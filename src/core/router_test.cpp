/*
 * Checks the way of a typed line from parsing to the last answer: whom it addresses, what the user
 * is told about an unknown name, which mentions a reply yields and in what order agents take their
 * turns. Table tests run their rows through one loop and attach the row's input to a failure. The
 * mention routing tests play a whole message through one queue and one routing state instead,
 * because the insert position and the count of routed mentions carry over from one step to the
 * next.
 */
#include "core/router.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zarn::core {
namespace {

using Kind = AddressTarget::Kind;
using Names = std::vector<std::string>;

// Letter case matters to the tables: "@Alice" and "@carl" are meant to match none of these names.
const Names kAgents{"alice", "bob", "carol"};

// The names stay empty for All as well as for Unaddressed, so the kind has to be compared to tell
// the two apart.
struct AddressingCase {
  std::string line;
  Kind kind;
  Names names;
  bool whisper;
};

TEST(ParseAddressing, TargetsAndWhisperFlag) {
  // Repeats collapse before the kind is chosen: "@alice @alice" is One, and "#bob #bob #alice" is
  // Many with bob first. An @all anywhere wins over single names and leaves the list empty.
  const std::vector<AddressingCase> cases{
      {"@alice @alice hi", Kind::One, {"alice"}, false},
      {"hi @bob @alice", Kind::Many, {"bob", "alice"}, false},
      {"@all @alice", Kind::All, {}, false},
      {"@alice @all", Kind::All, {}, false},
      {"#alice #bob", Kind::Many, {"alice", "bob"}, true},
      {"#alice hi", Kind::One, {"alice"}, true},
      {"#bob #bob #alice", Kind::Many, {"bob", "alice"}, true},
      {"@Alice hi", Kind::Unaddressed, {}, false},
      {"@carl hi", Kind::Unaddressed, {}, false},
      {"hello there", Kind::Unaddressed, {}, false},
      // Only whole words address: punctuation and a prefix hide the name.
      {"@alice, hi", Kind::Unaddressed, {}, false},
      {"x@alice hi", Kind::Unaddressed, {}, false},
      {"@ alice", Kind::Unaddressed, {}, false},
      // Unicode white space separates words as ASCII spaces do.
      {"\xE3\x80\x80@bob\xC2\xA0@carol\t", Kind::Many, {"bob", "carol"}, false},
      // Unknown #-words are ordinary text, so they neither whisper nor mix.
      {"#nobody @bob", Kind::One, {"bob"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto parsed = parse_addressing(c.line, kAgents);
    // The streamed text is evaluated only when the assertion fails, which matters because error()
    // may not be called on a result that holds a value.
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    EXPECT_EQ(parsed->target.kind, c.kind);
    EXPECT_EQ(parsed->target.names, c.names);
    EXPECT_EQ(parsed->whisper, c.whisper);
  }
}

TEST(ParseAddressing, ALeadingNameOfNoAgentIsNamedInTheNotice) {
  // The notice quotes the whole word after the sign, so "@bobby," is reported with its comma. Only
  // the first word counts: "hi @bob" gives no notice.
  const struct {
    std::string_view line;
    std::optional<std::string> notice;
  } cases[] = {
      {"@bob hi", "No agent named bob (agents: alice, carol)"},
      {"  @bobby, look", "No agent named bobby, (agents: alice, carol)"},
      {"@alice hi", std::nullopt},
      {"hi @bob", std::nullopt},
      {"@ hi", std::nullopt},
      {"#bob hi", "No agent named bob (agents: alice, carol)"},
      {"#carol hi", std::nullopt},
      {"# Heading", std::nullopt},
      {"#!/bin/sh fails", std::nullopt},
      {"#1 is the bug", std::nullopt},
  };
  // bob is left out here, unlike in kAgents, so that "@bob" and "#bob" are well-formed names of no
  // agent.
  const std::vector<std::string> agents = {"alice", "carol"};
  for (const auto& c : cases) {
    const auto parsed = parse_addressing(c.line, agents);
    ASSERT_TRUE(parsed) << c.line;
    EXPECT_EQ(unknown_addressee_notice(*parsed, agents), c.notice) << c.line;
  }
}

TEST(ParseAddressing, TextIsTheTrimmedLineWithEveryWord) {
  // Only the ends are trimmed; the double spaces inside and both addressing words must survive.
  const auto parsed = parse_addressing("  \t@bob  please  @alice look\n", kAgents);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->text, "@bob  please  @alice look");
}

TEST(ParseAddressing, WithoutAgentsOnlyAllIsRecognised) {
  const auto all = parse_addressing("@all hi", {});
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->target.kind, Kind::All);
  EXPECT_EQ(parse_addressing("@alice hi", {})->target.kind, Kind::Unaddressed);
  // An empty agent list does not turn "#all" into ordinary text: it is still refused, while
  // "@alice" merely becomes unaddressed.
  EXPECT_TRUE(parse_addressing("#all", {}).error().message().starts_with("#all is not supported"));
}

TEST(ParseAddressing, FailuresInTheirOrder) {
  const std::string all_message =
      "#all is not supported \xE2\x80\x94 whispering to all agents is the same as a normal message, use @all "
      "instead";
  // The rows pin the order of the checks: empty input, then mixed signs, then #all. "#all #bob hi"
  // uses one sign only, so it gets past the mixing check and fails on #all, while "#bob @all"
  // shows that @all counts as @ addressing.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "empty input"},
      {" \t\n\xE2\x80\x83", "empty input"},
      {"#all", all_message},
      {"#all #bob hi", all_message},
      {"#bob @all", "cannot mix @ and # addressing in the same message"},
      {"@alice #bob", "cannot mix @ and # addressing in the same message"},
      // Mixing is tested before the #all rule.
      {"@alice #all", "cannot mix @ and # addressing in the same message"},
  };
  for (const auto& [line, message] : cases) {
    SCOPED_TRACE(line);
    const auto parsed = parse_addressing(line, kAgents);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message(), message);
  }
}

// Parses a line the caller expects to be valid. ASSERT macros need a void function, so a failure
// is recorded with EXPECT and a default, unaddressed input is returned to let the calling test go
// on.
ParsedInput parsed_of(std::string_view line, const Names& agents) {
  auto parsed = parse_addressing(line, agents);
  EXPECT_TRUE(parsed.has_value());
  return parsed.value_or(ParsedInput{});
}

// Only `All` is cut down to the available agents; the names given are kept, so that the front
// end can report the unavailable ones.
TEST(ResolveTargets, AllTakesTheAvailableAgentsAndNamesAreKept) {
  const Names agents{"a", "b", "c"};
  const Names order{"a", "b", "c"};
  const Names available{"a", "c"};
  struct Case {
    std::string line;
    std::optional<std::string_view> default_agent;
    Names resolved;
  };
  const std::vector<Case> cases{
      {"@all go", std::nullopt, {"a", "c"}},
      {"@b @c go", std::nullopt, {"b", "c"}},
      {"#c #a", std::nullopt, {"c", "a"}},
      {"@b go", std::nullopt, {"b"}},
      {"plain", std::nullopt, {}},
      {"plain", "c", {"c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(resolve_targets(parsed_of(c.line, agents), order, available, c.default_agent), c.resolved);
  }
}

TEST(ResolveTargets, AllFollowsTheReplyOrderNotTheAgentList) {
  const Names agents{"a", "b", "c"};
  // The result is the reply order filtered by availability: x is dropped because it is not
  // available, and b because the order does not list it.
  EXPECT_EQ(resolve_targets(parsed_of("@all", agents), Names{"c", "a", "x"}, agents, std::nullopt), (Names{"c", "a"}));
}

TEST(ExtractMentions, WholeNamesLongestFirstOncePerAgent) {
  const Names agents{"bob", "bobby", "carol"};
  const std::vector<std::tuple<std::string, std::string, Names>> cases{
      {"@bobby, please", "carol", {"bobby"}},
      {"@bob2 there", "carol", {}},
      {"@bob_x and (@bob)", "carol", {"bob"}},
      {"mail@bob.com", "carol", {}},
      {"@all of you", "carol", {}},
      {"I am @bob", "bob", {}},
      {"@bob and @bob", "carol", {"bob"}},
      {"\xC3\xA9@bob", "carol", {"bob"}},
      {"@carol then @bobby then @bob", "alice", {"carol", "bobby", "bob"}},
      {"end @bob", "carol", {"bob"}},
      {"@", "carol", {}},
      {"@@bob", "carol", {"bob"}},
  };
  for (const auto& [reply, author, mentions] : cases) {
    SCOPED_TRACE(reply);
    EXPECT_EQ(extract_mentions(reply, agents, author), mentions);
  }
}

// The position is checked along with the queue, since the next immediate insertion starts from it.
struct EnqueueCase {
  std::string name;
  Names before;
  std::size_t position_before;
  Names after;
  std::size_t position_after;
};

TEST(EnqueueReply, ImmediateMovesToTheInsertPosition) {
  // Position 7 in a queue of two is cut to 2, so D is appended and the position becomes 3. Moving
  // A from index 0 with position 2 first shifts the position to 1, because the removal closes a
  // gap before it; A then lands between B and C and the position is 2 again.
  const std::vector<EnqueueCase> cases{
      {"D", {"B", "C"}, 0, {"D", "B", "C"}, 1},
      {"E", {"D", "B", "C"}, 1, {"D", "E", "B", "C"}, 2},
      {"C", {"B", "C"}, 0, {"C", "B"}, 1},
      {"B", {"B", "C"}, 0, {"B", "C"}, 1},
      {"D", {"B", "C"}, 7, {"B", "C", "D"}, 3},
      {"A", {"A", "B", "C"}, 2, {"B", "A", "C"}, 2},
      {"D", {}, 0, {"D"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReplyQueue queue(c.before.begin(), c.before.end());
    std::size_t position = c.position_before;
    enqueue_reply_immediate(queue, c.name, position);
    EXPECT_EQ(Names(queue.begin(), queue.end()), c.after);
    EXPECT_EQ(position, c.position_after);
  }
}

TEST(EnqueueReply, QueuedAppendsUnlessPresent) {
  // C is already waiting, so it keeps its place; only the new name D goes to the back.
  ReplyQueue queue{"B", "C"};
  enqueue_reply_queued(queue, "C");
  EXPECT_EQ(Names(queue.begin(), queue.end()), (Names{"B", "C"}));
  enqueue_reply_queued(queue, "D");
  EXPECT_EQ(Names(queue.begin(), queue.end()), (Names{"B", "C", "D"}));
}

// Plays a message through: each step takes the next agent and routes what its reply mentions.
struct Step {
  std::string expected_speaker;
  Names mentions;
  Names routed;
  bool limit_reached;
};

// Takes the queue and the routing by value, so each call starts a fresh message while the state
// persists between its steps. The steps must cover the whole run, as the queue has to be empty
// after the last one.
void play(ReplyQueue queue, MentionRouting routing, const std::vector<Step>& steps) {
  for (const auto& step : steps) {
    SCOPED_TRACE(step.expected_speaker);
    const auto next = take_next(queue, routing);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(*next, step.expected_speaker);
    // The mentions go in directly, without extract_mentions, so nothing here filters out the
    // author.
    const RouteOutcome outcome = route_mentions(queue, routing, step.mentions);
    EXPECT_EQ(outcome.routed, step.routed);
    EXPECT_EQ(outcome.limit_reached, step.limit_reached);
  }
  EXPECT_FALSE(take_next(queue, routing).has_value()) << "agents left: " << queue.size();
}

TEST(MentionRouting, ImmediateAnswersNextInMentionOrder) {
  // A mentions D and E ahead of the waiting B and C; D's mention of F goes after E, before B.
  play({"A", "B", "C"}, {config::AgentRouting::Immediate, 10},
       {{"A", {"D", "E"}, {"D", "E"}, false},
        {"D", {"F"}, {"F"}, false},
        {"E", {}, {}, false},
        {"F", {}, {}, false},
        {"B", {}, {}, false},
        {"C", {}, {}, false}});
}

TEST(MentionRouting, QueuedGoesToTheBackOnce) {
  // B is waiting already when A mentions it, so the queue gains only C, yet B is still listed as
  // routed.
  play({"A", "B"}, {config::AgentRouting::Queued, 10},
       {{"A", {"C", "B"}, {"C", "B"}, false},
        {"B", {"C"}, {"C"}, false},
        {"C", {}, {}, false}});
}

TEST(MentionRouting, MaxRoundsCountsEveryRoutedMentionOfTheMessage) {
  // With one round, B uses it up and C is dropped. The count is not reset between replies, so B's
  // own mention of C is dropped too.
  play({"A"}, {config::AgentRouting::Queued, 1},
       {{"A", {"B", "C"}, {"B"}, true},
        {"B", {"C"}, {}, true}});
  // A's two mentions and B's mention of A use up all three rounds. B's mention of C then reports
  // the limit even though C is still waiting from before, and C keeps its turn ahead of A.
  play({"A"}, {config::AgentRouting::Immediate, 3},
       {{"A", {"B", "C"}, {"B", "C"}, false},
        {"B", {"A", "C"}, {"A"}, true},
        {"C", {}, {}, false},
        {"A", {}, {}, false}});
}

TEST(MentionRouting, ZeroRoundsRoutesNothingAndReportsNoLimit) {
  // B is dropped here as well, but with routing switched off that does not count as reaching a
  // limit.
  play({"A"}, {config::AgentRouting::Immediate, 0}, {{"A", {"B"}, {}, false}});
}

}  // namespace
}  // namespace zarn::core
