/*
 * Tests execute_tool_call from argument text to result, with scripted tools and, in the last test,
 * the built-in set working in a temporary directory. Each test puts tools into a ToolSet, opens an
 * event channel and runs calls, then checks the results together with what the tools recorded, the
 * events received or the files left behind.
 */
#include "core/agent/tool_invocation.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/agent/scripted_run_test_support.hpp"
#include "support/temp_dir.hpp"
#include "tools/builtin/builtin_tool_set.hpp"

namespace zarn::core::agent {
namespace {

using testing::ScriptedTool;

// GoogleTest builds a new fixture for each test, so tools added in one are not there in the next.
// Tools are added through set, and shared() hands that same set to the call.
struct Invocation : ::testing::Test {
  std::shared_ptr<tools::ToolSet> set = std::make_shared<tools::ToolSet>();
  SharedToolSet shared() const { return set; }
};

TEST_F(Invocation, ArgumentsThatAreNotJsonReachTheToolAsNull) {
  ScriptedTool& tool = testing::add_tool(*set, std::make_unique<ScriptedTool>("probe", false, [](const auto&, const auto&) {
                                           return testing::respond("ok");
                                         }));
  auto [events, receiver] = make_event_channel();
  // A broken object, empty text and two values in a row: none is exactly one JSON value. The
  // scripted probe is neither an MCP tool nor a built-in, so argument_error lets all three through
  // and the tool runs with null.
  for (std::string_view text : {"{", "", "{} {}"}) {
    const ToolExecResult result = execute_tool_call(text, "probe", "id1", events, shared());
    EXPECT_EQ(result.content, "ok");
  }
  EXPECT_EQ(execute_tool_call(" {\"a\":1} ", "probe", "id2", events, shared()).tool_call_id, "id2");
  const auto calls = tool.calls();
  // Three unparsable texts and the padded object make four calls; the spaces around {"a":1} do not
  // stop it from parsing.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_TRUE(calls[0].is_null() && calls[1].is_null() && calls[2].is_null());
  EXPECT_EQ(calls[3], (nlohmann::json{{"a", 1}}));
}

TEST_F(Invocation, FailuresBecomeErrorResultsWithTheirTexts) {
  struct Case {
    std::string tool;
    tools::ToolCallContext* unused;
    std::string content;
  };
  testing::add_tool(*set, std::make_unique<ScriptedTool>("fails", false, [](const auto&, const auto&) -> tools::ToolResult {
                      return std::unexpected(tools::ToolError::execution_failed("exit 3"));
                    }));
  testing::add_tool(*set, std::make_unique<ScriptedTool>("io", false, [](const auto&, const auto&) -> tools::ToolResult {
                      return std::unexpected(tools::ToolError::io("No such file or directory (os error 2)"));
                    }));
  testing::add_tool(*set, std::make_unique<ScriptedTool>("picky", false, [](const auto&, const auto&) -> tools::ToolResult {
                      return std::unexpected(tools::ToolError::invalid_arguments("missing field `path`"));
                    }));
  testing::add_tool(*set, std::make_unique<ScriptedTool>("throws", false, [](const auto&, const auto&) -> tools::ToolResult {
                      throw std::runtime_error("boom");
                    }));
  testing::add_tool(*set, std::make_unique<ScriptedTool>("says_error", false, [](const auto&, const auto&) {
                      return testing::respond("exit code 1", true);
                    }));
  // The first three errors get a prefix that depends on their kind, and a thrown exception is
  // worded like a failed execution. The text of says_error comes through unchanged because that
  // tool did answer, and nonexistent is never added to the set.
  const std::pair<std::string, std::string> cases[] = {
      {"fails", "tool execution failed: exit 3"},
      {"io", "IO error: No such file or directory (os error 2)"},
      {"picky", "invalid arguments: missing field `path`"},
      {"throws", "tool execution failed: boom"},
      {"says_error", "exit code 1"},
      {"nonexistent", "Unknown tool: nonexistent"},
  };
  auto [events, receiver] = make_event_channel();
  for (const auto& [tool, content] : cases) {
    const ToolExecResult result = execute_tool_call("{}", tool, "id", events, shared());
    EXPECT_EQ(result.content, content) << tool;
    EXPECT_TRUE(result.is_error) << tool;
    EXPECT_EQ(result.tool_name, tool);
  }
}

TEST_F(Invocation, ShellProgressLinesAreAllSentBeforeTheCallReturns) {
  testing::add_tool(*set, std::make_unique<ScriptedTool>("shell", true, [](const auto&, const tools::ToolCallContext& context) {
                      // A clone outlives the call's own sender, as a reader thread's would.
                      auto progress = *context.progress;
                      for (const char* line : {"a", "b", "c"}) progress.send(line);
                      return testing::respond("finished");
                    }));
  auto [events, receiver] = make_event_channel();
  const ToolExecResult result = execute_tool_call(R"({"command":"x"})", "shell", "id", events, shared());
  EXPECT_EQ(result.content, "finished");
  // try_recv does not wait, so the loop finds a, b and c only because the call joined its relay
  // before returning. std::get also makes the test fail by throwing if an event of another kind
  // was sent.
  std::vector<std::string> lines;
  while (auto event = receiver.try_recv()) lines.push_back(std::get<ToolOutput>(*event).text);
  EXPECT_THAT(lines, ::testing::ElementsAre("a", "b", "c"));
}

TEST_F(Invocation, ContextCarriesWhatEachToolIsGiven) {
  struct Seen {
    bool progress = false;
    bool events = false;
    bool registry = false;
  };
  auto seen = std::make_shared<std::map<std::string, Seen>>();
  for (const char* name : {"read_file", "shell", "run_agent"}) {
    // The lambda shares ownership of the map and keeps the name pointer, which stays valid because
    // it points to a string literal. The cast gives null when the context has no calling run, so
    // events and registry are then both false.
    testing::add_tool(*set, std::make_unique<ScriptedTool>(name, false, [seen, name](const auto&, const tools::ToolCallContext& c) {
                        const auto* run = dynamic_cast<const RunHandle*>(c.calling_run.get());
                        (*seen)[name] = {c.progress.has_value(), run != nullptr, run != nullptr && run->tool_set() != nullptr};
                        return testing::respond("ok");
                      }));
  }
  auto [events, receiver] = make_event_channel();
  // The context is chosen by the tool's name, so scripted tools with built-in names get what the
  // real ones would. Their arguments are not held to the built-in schema, which is why an empty
  // object will do for all three.
  for (const char* name : {"read_file", "shell", "run_agent"}) execute_tool_call("{}", name, "id", events, shared());
  EXPECT_FALSE((*seen)["read_file"].progress || (*seen)["read_file"].events || (*seen)["read_file"].registry);
  EXPECT_TRUE((*seen)["shell"].progress);
  EXPECT_FALSE((*seen)["shell"].events || (*seen)["shell"].registry);
  EXPECT_TRUE((*seen)["run_agent"].progress && (*seen)["run_agent"].events && (*seen)["run_agent"].registry);
}

TEST_F(Invocation, ProgressIsDrainedAfterTheFrontEndWentAway) {
  // A plain int is enough for the count: the tool runs on the test's own thread, and the relay
  // thread never touches it.
  auto accepted = std::make_shared<int>(0);
  testing::add_tool(*set, std::make_unique<ScriptedTool>("shell", true, [accepted](const auto&, const tools::ToolCallContext& c) {
                      auto progress = *c.progress;
                      for (int i = 0; i < 5000; ++i) *accepted += progress.send("line " + std::to_string(i));
                      return testing::respond("done");
                    }));
  auto [events, receiver] = make_event_channel();
  // Closed before the call, so the relay has no front end to deliver to from the first line on.
  receiver.close();
  EXPECT_EQ(execute_tool_call("{}", "shell", "id", events, shared()).content, "done");
  // Each send adds 1 when the line is accepted and 0 when it is not, so 5000 means that the relay
  // kept its end open and went on reading although its own event sends were failing.
  EXPECT_EQ(*accepted, 5000);
}

// Reads the whole file; one that cannot be opened gives an empty string, so a missing file shows
// up as a failed comparison with the expected text.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A member given twice, at any depth, fails a built-in tool's call before the tool acts, since
// which value the model meant is unknown; an unrepeated one and a tool without a fixed record
// are not held up by it.
TEST(BuiltinInvocation, ARepeatedMemberFailsTheCallBeforeTheToolActs) {
  test::TempDir w;
  std::ofstream(w.path() / "a.txt") << "A\n";
  std::ofstream(w.path() / "b.txt") << "B\n";
  std::filesystem::create_directories(w.path() / "skills/pdf");
  std::ofstream(w.path() / "skills/pdf/SKILL.md") << "---\nname: pdf\ndescription: d\n---\nUse it.\n";
  const std::shared_ptr<tools::ToolSet> set = tools::builtin::build_builtin_tool_set(
      w.path(), true, {{"pdf", {w.path() / "skills/pdf/SKILL.md", w.path() / "skills/pdf"}}});
  // Stands for a tool without a fixed record: it answers with the arguments it was given, so the
  // repeated a comes back as {"a":2}, the last value.
  testing::add_tool(*set, std::make_unique<ScriptedTool>("mcp__srv_echo", false, [](const auto& arguments, const auto&) {
                      return testing::respond(arguments.dump());
                    }));
  // The array case shows that repeats are looked for before the tool's own decoding sees the
  // value, and the nested to that depth does not matter. In the second-to-last read_file call, k
  // appears once in each of two separate objects, which is no repeat, so the file is read.
  const struct {
    std::string_view tool;
    std::string_view arguments;
    std::string_view content;
  } cases[] = {
      {"read_file", R"({"file_path":"a.txt","file_path":"b.txt"})", "invalid arguments: duplicate field `file_path`"},
      {"read_file", R"(["a.txt",{"k":1,"k":2}])", "invalid arguments: duplicate field `k`"},
      {"read_file", R"({"file_path":"a.txt","note":{"to":"x","to":"y"}})", "invalid arguments: duplicate field `to`"},
      {"write_file", R"({"file_path":"new.txt","content":"x","content":"y"})", "invalid arguments: duplicate field `content`"},
      {"edit_file", R"({"file_path":"a.txt","old_string":"A","new_string":"1","new_string":"2"})",
       "invalid arguments: duplicate field `new_string`"},
      {"glob", R"({"pattern":"*.txt","pattern":"*"})", "invalid arguments: duplicate field `pattern`"},
      {"grep", R"({"pattern":"A","path":"a.txt","path":"b.txt"})", "invalid arguments: duplicate field `path`"},
      {"shell", R"({"command":"touch made","command":"true"})", "invalid arguments: duplicate field `command`"},
      {"fetch_url", R"({"url":"http://127.0.0.1:9/a","url":"http://127.0.0.1:9/b"})", "invalid arguments: duplicate field `url`"},
      {"activate_skill", R"({"name":"pdf","name":"pdf"})", "invalid arguments: duplicate field `name`"},
      {"read_file", R"({"file_path":"a.txt","one":{"k":1},"two":{"k":2}})", "L1: A\n\n(1 lines)"},
      {"mcp__srv_echo", R"({"a":1,"a":2})", R"({"a":2})"},
  };
  auto [events, receiver] = make_event_channel();
  for (const auto& c : cases) {
    const ToolExecResult result = execute_tool_call(c.arguments, c.tool, "id", events, set);
    EXPECT_EQ(result.content, c.content) << c.tool << " " << c.arguments;
    // The expected text also decides the flag: the last two cases expect a normal answer, the
    // others an error.
    EXPECT_EQ(result.is_error, c.content.starts_with("invalid arguments")) << c.tool << " " << c.arguments;
  }
  // Traces the refused calls would have left: write_file would have made new.txt, the first shell
  // command made, and edit_file would have replaced the A in a.txt with 1 or 2.
  EXPECT_FALSE(std::filesystem::exists(w.path() / "new.txt"));
  EXPECT_FALSE(std::filesystem::exists(w.path() / "made"));
  EXPECT_EQ(file_text(w.path() / "a.txt"), "A\n");
}

}  // namespace
}  // namespace zarn::core::agent
