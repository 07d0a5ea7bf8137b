/*
 * Feeds hand-made agent events to a prompt sink and compares what reaches each of its two streams,
 * character for character, in text and in JSON form. print_runs does the work: it captures both
 * streams, builds one sink and delivers the runs to it in order, so what the sink remembers from
 * one run to the next shows in the result. print_run wraps it for a single run. Delivering uses
 * events that cannot be copied, so the table holds functions that build a new sequence for each
 * format. The test of failed writes builds its own sinks, because it has to ask the sink itself
 * whether output failed.
 */
#include "cli/prompt_mode/sinks.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/prompt_mode/file_capture_test_support.hpp"
#include "core/meeting/sink.hpp"

namespace zarn::cli::prompt_mode {
namespace {

using core::AgentEvent;
using Targets = std::optional<std::vector<std::string>>;

using test::Capture;

// The two streams are read back separately, so a test can say which one a line went to, but not
// how lines of one fell between lines of the other.
struct Printed {
  std::string out;
  std::string err;
};

// Hands the events of one or more runs of alice to a prompt sink, as the meeting does.
Printed print_runs(std::vector<std::vector<AgentEvent>> runs, bool json, const Targets& targets = std::nullopt,
                   bool sanitize = false) {
  // Declared before the sink, so they outlive it: the sink writes to their files until it is
  // destroyed.
  Capture out, err;
  const PromptStreams streams{.out = out.file(), .err = err.file(), .sanitize_out = sanitize};
  // One sink serves all the runs. The blank line before a second header depends on it knowing that
  // an earlier run has printed.
  auto sink = make_prompt_sink(json, streams);
  const core::meeting::RunContext run{.agent_name = "alice", .whisper_targets = targets};
  for (auto& events : runs) {
    for (auto& event : events) core::meeting::deliver(*sink, run, event);
  }
  // Both texts are read while the sink still exists, so anything it wrote only on destruction
  // would be absent here.
  return {out.text(), err.text()};
}

Printed print_run(std::vector<AgentEvent> events, bool json, const Targets& targets = std::nullopt,
                  bool sanitize = false) {
  std::vector<std::vector<AgentEvent>> runs;
  runs.push_back(std::move(events));
  return print_runs(std::move(runs), json, targets, sanitize);
}

// AgentEvent is move-only, so no initializer list.
template <class... Events>
std::vector<AgentEvent> seq(Events&&... events) {
  // The fold below pushes from left to right, so the arguments are the events in order. Each is
  // turned into an AgentEvent first, which lets plain core structs and the helpers' ready-made
  // events stand side by side.
  std::vector<AgentEvent> out;
  (out.push_back(AgentEvent(std::forward<Events>(events))), ...);
  return out;
}

// Expected headers read "[alice]": the first value is what gets printed. The other two appear in
// no expected output.
AgentEvent started() { return core::RunStarted{"alice", "Alice", "cyan"}; }
// Text mode prints pieces as they arrive. JSON mode writes nothing for them and takes the whole
// answer from TurnComplete instead.
AgentEvent text(std::string piece) { return core::TextDelta{std::move(piece)}; }
// The final text repeats what the pieces already carried, and text mode must not print it twice:
// "Hel", "lo" and a final "Hello" give one "Hello". The token counts are filled in, yet no
// expected output contains them.
AgentEvent complete(std::string final_text) {
  llm::ChatMessage answer = llm::assistant_message(std::move(final_text), "alice");
  answer.usage = llm::TokenUsage{3, 4, 7};
  return core::TurnComplete{.messages = {}, .answer = std::move(answer)};
}
// One name fills both leading fields, so these tests cannot tell which of them the sink prints.
AgentEvent call(std::string name, std::string arguments) {
  return core::ToolCallStarted{name, name, std::move(arguments)};
}
// Without a responder the request has nobody waiting for the reply, which is enough for cases that
// look only at printed lines. The arguments are not shown in a denial: where ".env" is printed, it
// comes from the reason.
AgentEvent approval(std::optional<std::string> reason, core::ApprovalResponder responder = {}) {
  return core::ApprovalRequest{.tool_name = "write_file", .arguments = R"({"file_path":".env"})", .reason = std::move(reason),
                               .responder = std::move(responder)};
}

struct Case {
  const char* name;
  // A plain function pointer, so the lambdas in the table must capture nothing.
  std::vector<AgentEvent> (*events)();
  std::string text_out;
  std::string text_err;
  std::string json_out;
  std::string json_err;
};

// In the first row "Let me look" leaves its line open, so a line end is added before the tool row,
// while "Done.\n" gets no second one. A blank line follows each tool result. In JSON the arguments
// stay one string with escaped quotes, not a nested object, and the keys come in alphabetical
// order.
const Case kCases[] = {
    {"an open line is closed before a tool row, a line ended by the text is not",
     [] {
       // The thinking text "hmm" is expected in neither format.
       return seq(started(),
                                      core::ThinkingDelta{"hmm"},
                                      text("Let me look"),
                                      call("shell", R"({"command":"ls -l"})"),
                                      core::ToolOutput{"total 0"},
                                      core::ToolResult{"shell", "1 line"},
                                      text("Done.\n"),
                                      call("read_file", R"({"file_path":"a.txt"})"),
                                      core::ToolResult{"read_file", "3 lines"},
                                      complete("Done.\n"));
     },
     "[alice]\nLet me look\n⚡ shell(ls -l)\n    total 0\n   ⎿  1 line\n\nDone.\n⚡ read_file(a.txt)\n   ⎿  3 lines\n\n",
     "",
     R"({"agent":"alice","arguments":"{\"command\":\"ls -l\"}","tool":"shell","type":"tool_start"})"
     "\n"
     R"({"agent":"alice","text":"total 0","type":"tool_output"})"
     "\n"
     R"({"agent":"alice","summary":"1 line","tool":"shell","type":"tool_done"})"
     "\n"
     R"({"agent":"alice","arguments":"{\"file_path\":\"a.txt\"}","tool":"read_file","type":"tool_start"})"
     "\n"
     R"({"agent":"alice","summary":"3 lines","tool":"read_file","type":"tool_done"})"
     "\n"
     R"({"agent":"alice","content":"Done.\n","type":"text"})"
     "\n",
     ""},
    {"the final text closes the open line; a run without text still writes its text line",
     [] { return seq(started(), text("Hel"), text("lo"), complete("Hello")); },
     "[alice]\nHello\n", "", R"({"agent":"alice","content":"Hello","type":"text"})" "\n", ""},
    {"a run without any text",
     [] { return seq(started(), complete("")); },
     "[alice]\n", "", R"({"agent":"alice","content":"","type":"text"})" "\n", ""},
    {"server tools: google_search shows no start, text in between names the end",
     [] {
       // Normally the end of a search goes under its start as a result row. Once "Found" has come
       // in between, that row would seem to belong to the text, so the end names its tool:
       // web_search_done("cats"). A search without a query gives an empty row in text and null in
       // JSON. JSON writes the google_search start that text mode leaves out.
       return seq(started(),
                                      core::ServerToolStarted{"google_search"},
                                      core::ServerToolUsed{"google_search", "zarn"},
                                      core::ServerToolStarted{"web_search"},
                                      text("Found"),
                                      core::ServerToolUsed{"web_search", "cats"},
                                      core::ServerToolStarted{"web_search"},
                                      core::ServerToolUsed{"web_search", std::nullopt},
                                      complete("Found"));
     },
     "[alice]\n   ⎿  \"zarn\"\n\n🌐 web_search\nFound\n🌐 web_search_done(\"cats\")\n\n🌐 web_search\n   ⎿  \n\n",
     "",
     R"({"agent":"alice","tool":"google_search","type":"server_tool_start"})"
     "\n"
     R"({"agent":"alice","query":"zarn","tool":"google_search","type":"server_tool_done"})"
     "\n"
     R"({"agent":"alice","tool":"web_search","type":"server_tool_start"})"
     "\n"
     R"({"agent":"alice","query":"cats","tool":"web_search","type":"server_tool_done"})"
     "\n"
     R"({"agent":"alice","tool":"web_search","type":"server_tool_start"})"
     "\n"
     R"({"agent":"alice","query":null,"tool":"web_search","type":"server_tool_done"})"
     "\n"
     R"({"agent":"alice","content":"Found","type":"text"})"
     "\n",
     ""},
    {"denials, retries and errors go to standard error",
     [] {
       // The 2.0 seconds are printed as "2s", and 1 and 3 as "1/3". A denial with an empty reason
       // becomes "Denied by rule: shell", one with a reason shows that reason. The run ends in an
       // error and never completes, so JSON has no "text" line for "Trying".
       return seq(
           started(),
           text("Trying"),
           core::Retrying{{"rate limit (429)", 2.0, 1, 3}},
           approval(std::nullopt),
           approval("Protected path: .env"),
           core::ToolDenied{"shell", ""},
           core::ToolDenied{"shell", "Denied by rule."},
           core::TurnError{"API error: boom", {}});
     },
     "[alice]\nTrying\n",
     "Retrying [alice] (1/3, rate limit (429), 2s)...\n"
     "  ✗ Denied (non-interactive): Tool 'write_file' requires approval but prompt mode is non-interactive. "
     "Use TUI mode or add an allow_rule.\n"
     "  ✗ Denied (non-interactive): Protected path: .env\n"
     "  ✗ Denied by rule: shell\n"
     "  ✗ Denied: Denied by rule.\n"
     "Error [alice]: API error: boom\n",
     R"({"agent":"alice","reason":"Tool 'write_file' requires approval but prompt mode is non-interactive. )"
     R"(Use TUI mode or add an allow_rule.","tool":"write_file","type":"denied"})"
     "\n"
     R"({"agent":"alice","reason":"Protected path: .env","tool":"write_file","type":"denied"})"
     "\n"
     R"({"agent":"alice","reason":"denied by rule: shell","tool":"shell","type":"denied"})"
     "\n"
     R"({"agent":"alice","reason":"Denied by rule.","tool":"shell","type":"denied"})"
     "\n",
     "Retrying [alice] (1/3, rate limit (429), 2s)...\nError [alice]: API error: boom\n"},
};

TEST(PromptSink, TextAndJsonOutputOfEventSequences) {
  for (const Case& c : kCases) {
    const Printed as_text = print_run(c.events(), false);
    EXPECT_EQ(as_text.out, c.text_out) << c.name;
    EXPECT_EQ(as_text.err, c.text_err) << c.name;
    const Printed as_json = print_run(c.events(), true);
    EXPECT_EQ(as_json.out, c.json_out) << c.name;
    EXPECT_EQ(as_json.err, c.json_err) << c.name;
  }
}

TEST(PromptSink, WhisperRunsMarkTheHeaderAndTheJsonTextLine) {
  // Text mode marks the whisper without saying who hears it. JSON lists the targets, and the other
  // tests' lines show that the key is left out when there are none.
  const Targets targets = std::vector<std::string>{"alice", "bob"};
  EXPECT_EQ(print_run(seq(started(), text("hi"), complete("hi")), false, targets).out, "[alice] [whisper]\nhi\n");
  // No piece of text was sent, so "hi" can only come from the final answer.
  EXPECT_EQ(print_run(seq(started(), complete("hi")), true, targets).out,
            R"({"agent":"alice","content":"hi","type":"text","whisper_targets":["alice","bob"]})" "\n");
}

TEST(PromptSink, EveryApprovalRequestIsAnsweredDeny) {
  for (const bool json : {false, true}) {
    auto [responder, answer] = platform::runtime::make_oneshot<core::ApprovalAnswer>();
    print_run(seq(started(), approval(std::nullopt, std::move(responder)), complete("")), json);
    // Read after print_run has returned: the reply must have been given by then, without anyone
    // prompting the sink further.
    EXPECT_EQ(answer.try_recv(), core::ApprovalAnswer::Deny) << json;
  }
}

TEST(PromptSink, TextRunsAreSeparatedByABlankLineJsonRunsAreNot) {
  // A function, because print_runs consumes its runs and each format needs its own.
  const auto two_runs = [] {
    std::vector<std::vector<AgentEvent>> runs;
    runs.push_back(seq(started(), text("one"), complete("one")));
    runs.push_back(seq(started(), text("two\n"), complete("two\n")));
    return runs;
  };
  // The blank line comes before the second header rather than after the first run, so nothing
  // trails the last one. "two\n" ended its own line and gets no extra line end.
  EXPECT_EQ(print_runs(two_runs(), false).out, "[alice]\none\n\n[alice]\ntwo\n");
  EXPECT_EQ(print_runs(two_runs(), true).out,
            R"({"agent":"alice","content":"one","type":"text"})" "\n"
            R"({"agent":"alice","content":"two\n","type":"text"})" "\n");
}

// A run that ended inside a line leaves no open line behind for the next run's header.
TEST(PromptSink, AnErrorInsideALineClosesItBeforeTheNextRun) {
  std::vector<std::vector<AgentEvent>> runs;
  runs.push_back(seq(started(), text("part"), core::TurnError{"stream interrupted", {}}));
  runs.push_back(seq(started(), text("ok"), complete("ok")));
  const Printed shown = print_runs(std::move(runs), false);
  // Of the two line ends after "part", the first closes the open line and the second separates the
  // runs.
  EXPECT_EQ(shown.out, "[alice]\npart\n\n[alice]\nok\n");
  EXPECT_EQ(shown.err, "Error [alice]: stream interrupted\n");
}

TEST(PromptSink, TerminalStreamsLoseEscapeSequences) {
  // The first sequence clears the screen and the second sets the window title. Both must go whole,
  // the word "title" included, leaving "red".
  const Printed shown = print_run(seq(started(), text("\x1b[2Jred\x1b]0;title\x07"),
                                   core::TurnError{"bad\x1b[31m news", {}}),
                                  false, std::nullopt, true);
  EXPECT_EQ(shown.out, "[alice]\nred\n");
  EXPECT_EQ(shown.err, "Error [alice]: bad news\n");
  // A pipe gets the bytes as they came.
  EXPECT_EQ(print_run(seq(started(), text("\x1b[1mx\n")), false).out, "[alice]\n\x1b[1mx\n");
}

// Only the answer is byte-exact in a pipe; the rows around it carry what a model or a tool wrote.
TEST(PromptSink, OwnLinesAreSanitisedIntoAPipeToo) {
  const Printed shown = print_run(seq(started(), text("\x1b[1mbold\x1b[0m\n"),
                                      call("shell", R"({"command":"ls \u001b]0;pwn\u0007"})"),
                                      core::ToolOutput{"a\x1b[2Jb\rc"}, core::ToolResult{"shell", "1\x1b[31m line"},
                                      core::ToolDenied{"shell", "no \x1b[8mhidden"}, complete("")),
                                  false);
  EXPECT_EQ(shown.out, "[alice]\n\x1b[1mbold\x1b[0m\n⚡ shell(ls )\n    ab\nc\n   ⎿  1 line\n\n");
  EXPECT_EQ(shown.err, "  ✗ Denied: no hidden\n");
}


// A full disk (or a file size limit) is said once, on standard error, with the system's reason,
// in both formats; the run's events are still all taken.
TEST(PromptSink, AFailedWriteIsSaidOnceAndRemembered) {
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "text");
    // On Linux this device can be opened, but writes to it fail with "no space left".
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    Capture err;
    auto sink = make_prompt_sink(json, PromptStreams{.out = full, .err = err.file()});
    const core::meeting::RunContext run{.agent_name = "alice", .whisper_targets = std::nullopt};
    // In JSON form only the tool call and the final text write a line, so the second failure is
    // the one that must stay silent.
    for (auto& event : seq(started(), text("lost"), call("shell", R"({"command":"ls"})"), complete("lost"))) {
      core::meeting::deliver(*sink, run, event);
    }
    EXPECT_TRUE(sink->output_failed());
    EXPECT_EQ(err.text(), "Error: failed to write to standard output: No space left on device (os error 28)\n");
    // The sink lives on until the end of this pass, so no event may be delivered to it after the
    // stream is closed.
    std::fclose(full);
  }
  // The other half of the rule: a write that succeeds must leave output_failed false, or a sink
  // that reported failure at all times would pass.
  Capture out, err;
  auto sink = make_prompt_sink(false, PromptStreams{.out = out.file(), .err = err.file()});
  const core::meeting::RunContext run{.agent_name = "alice", .whisper_targets = std::nullopt};
  AgentEvent header = started();
  core::meeting::deliver(*sink, run, header);
  EXPECT_FALSE(sink->output_failed());
}

}  // namespace
}  // namespace zarn::cli::prompt_mode
