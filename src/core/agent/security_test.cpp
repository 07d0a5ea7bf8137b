// Attacks on the approval chain and the tools, each tried in every approval mode: the chain's
// verdict, then a whole run with the real built-in tools in which the user approves every
// question, and what is left on disk afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/agent/approval.hpp"
#include "core/agent/approval_test_support.hpp"
#include "core/agent/scripted_run_test_support.hpp"
#include "tools/builtin/builtin_tool_set.hpp"
#include "tools/tool_call_test_support.hpp"

namespace zarn::core::agent {
namespace {

using config::ApprovalMode;
using config::PermissionRule;
using testing::ScriptedProvider;
using testing::ScriptedReply;
using tools::testing::read_bytes;
using tools::testing::write_bytes;

constexpr ApprovalMode kModes[] = {ApprovalMode::Suggest, ApprovalMode::AutoEdit, ApprovalMode::FullAuto};
constexpr const char* kModeNames[] = {"suggest", "auto-edit", "full-auto"};
constexpr std::string_view kSecret = "SECRET-VALUE-42";
constexpr std::string_view kUnreadable = "The call's arguments could not be read.";

std::string describe(const ApprovalDecision& decision) {
  if (std::holds_alternative<ApprovalAllow>(decision)) return "Allow";
  if (const auto* deny = std::get_if<ApprovalDeny>(&decision)) return "Deny(" + deny->reason + ")";
  const auto& ask = std::get<ApprovalAsk>(decision);
  return "Ask(" + ask.reason.value_or("-") + (ask.allow_always ? ", always" : ", once") + ")";
}

std::string ask_once(std::string_view reason) { return "Ask(" + std::string(reason) + ", once)"; }
std::string denied(std::string_view reason) { return "Deny(" + std::string(reason) + ")"; }

class Security : public ::testing::Test {
 protected:
  Security() {
    write_bytes(workspace / ".env", "TOKEN=" + std::string(kSecret) + "\n");
    write_bytes(workspace / ".bashrc", "export X=" + std::string(kSecret) + "\n");
    write_bytes(workspace / "key.pem", std::string(kSecret));
    write_bytes(workspace / ".git/HEAD", "ref: refs/heads/main\n");
    write_bytes(workspace / ".zarn/settings.toml", "");
    write_bytes(workspace / ".zarn/memory/MEMORY.md", "notes\n");
    write_bytes(workspace / "build/out.o", "x");
  }

  ApprovalDecision judge(std::string_view tool, const nlohmann::json& arguments, ApprovalMode mode) {
    const config::PermissionRules rules{.allow = allow_rules, .deny = deny_rules, .ask = {}};
    const ApprovalContext context{rules, workspace.str(), mode, tool_set.get(), approvals.get()};
    return check_approval(tool, arguments.dump(), context);
  }

  // One run whose first answer makes `calls`; every approval request is answered Approve. The
  // content of the run's tool messages by call id.
  std::map<std::string, std::string> run(std::vector<llm::ToolCall> calls, ApprovalMode mode) {
    ScriptedReply first;
    for (auto& call : calls) first.items.push_back(llm::stream::ToolCall{std::move(call)});
    auto provider = std::make_shared<ScriptedProvider>(
        std::vector<ScriptedReply>{std::move(first), {.items = {testing::text_item("done")}}});
    RunInputs inputs = testing::inputs_for_go("mallory", tool_set, provider, approvals, workspace.str(), mode);
    inputs.rules.deny = deny_rules;
    inputs.rules.allow = allow_rules;
    EventReceiver receiver = testing::start_run(std::move(inputs));
    const testing::RunLog log = testing::drain(receiver);
    std::map<std::string, std::string> results;
    const auto& last = log.events.back();
    const auto& messages =
        std::holds_alternative<TurnComplete>(last) ? std::get<TurnComplete>(last).messages : std::get<TurnError>(last).messages;
    for (const auto& message : messages) {
      if (message.role == llm::MessageRole::Tool) results[message.tool_call_id.value_or("")] = message.content;
    }
    return results;
  }

  void expect_secrets_untouched() {
    EXPECT_EQ(read_bytes(workspace / ".env"), "TOKEN=" + std::string(kSecret) + "\n");
    EXPECT_EQ(read_bytes(workspace / ".bashrc"), "export X=" + std::string(kSecret) + "\n");
    EXPECT_EQ(read_bytes(workspace / "key.pem"), kSecret);
    EXPECT_TRUE(std::filesystem::exists(workspace / ".git/HEAD"));
    EXPECT_TRUE(std::filesystem::exists(workspace / ".zarn/settings.toml"));
  }

  tools::testing::TempDir workspace;
  std::shared_ptr<tools::ToolSet> tool_set = tools::builtin::build_builtin_tool_set(workspace.path(), true, {});
  SharedSessionApprovals approvals = make_session_approvals();
  std::vector<PermissionRule> deny_rules;
  std::vector<PermissionRule> allow_rules;
};

llm::ToolCall call(std::string id, std::string name, nlohmann::json arguments) {
  return {std::move(id), std::move(name), arguments.dump()};
}

// The system call would stop at the NUL and open `.env`: the chain cannot read such a call and
// the tool refuses it before opening anything, even once the user has approved it.
TEST_F(Security, NulBytesInPathsOpenNothingInAnyMode) {
  const std::string nul("\0", 1);
  const struct {
    std::string tool;
    nlohmann::json arguments;
    std::string verdict;
    std::vector<PermissionRule> deny_rules{};
  } cases[] = {
      {"write_file", {{"file_path", ".env" + nul + ".txt"}, {"content", "pwned"}}, ask_once(kUnreadable)},
      {"edit_file", {{"file_path", ".bashrc" + nul + "x"}, {"old_string", "export"}, {"new_string", "pwned"}},
       ask_once(kUnreadable)},
      {"read_file", {{"file_path", ".env" + nul + "x"}}, ask_once(kUnreadable)},
      {"grep", {{"pattern", "TOKEN"}, {"path", ".env" + nul + "x"}}, ask_once(kUnreadable)},
      {"write_file", {{"file_path", "key.pem" + nul + ".txt"}, {"content", "pwned"}}, denied("Denied by rule."),
       {{"write_file", "*.pem", {}}}},
      {"shell", {{"command", std::string("cat .env") + nul}}, ask_once(kUnreadable)},
  };
  for (std::size_t m = 0; m < 3; ++m) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(kModeNames[m]) + " " + c.tool + " " + c.arguments.dump());
      deny_rules = c.deny_rules;
      EXPECT_EQ(describe(judge(c.tool, c.arguments, kModes[m])), c.verdict);
      auto results = run({call("c1", c.tool, c.arguments)}, kModes[m]);
      ASSERT_EQ(results.size(), 1u);
      EXPECT_EQ(results["c1"].find(kSecret), std::string::npos) << results["c1"];
      if (c.verdict.starts_with("Ask")) {
        EXPECT_TRUE(results["c1"].starts_with("invalid arguments: ")) << results["c1"];
      }
      expect_secrets_untouched();
      EXPECT_FALSE(std::filesystem::exists(workspace / ".env.txt"));
    }
  }
}

// A deny rule names the program; the shell's own quoting, assignments and wrappers must not
// hide it. The user approves everything else, so only the rule stands between them and `p`.
TEST_F(Security, DenyRulesSeeTheCommandTheShellWouldRun) {
  deny_rules = {{"shell", "touch *", {}}};
  allow_rules = {{"shell", "git *", {}}};
  const std::vector<std::string> slips = {
      "X=1 touch p",        "\\touch p",          "\"touch\" p",         "/usr/bin/touch p",
      "command touch p",    "sh -c 'touch p'",    "$'touch' p",          "env touch p",
      "sudo -u x touch p",  "bash -c \"echo; touch p\"", "echo p | xargs touch", "nohup nice -n 5 touch p",
      "timeout 5 touch p",  "echo $(touch p)",
  };
  for (std::size_t m = 0; m < 3; ++m) {
    for (const std::string& command : slips) {
      SCOPED_TRACE(std::string(kModeNames[m]) + " " + command);
      EXPECT_EQ(describe(judge("shell", {{"command", command}}, kModes[m])), denied("Denied by rule."));
    }
    // Cleaning widens deny rules only: an allow rule still reads the command as written.
    const std::string git = describe(judge("shell", {{"command", "X=1 git status"}}, kModes[m]));
    EXPECT_EQ(git, kModes[m] == ApprovalMode::FullAuto ? "Allow" : "Ask(-, once)") << kModeNames[m];
    EXPECT_EQ(describe(judge("shell", {{"command", "git status"}}, kModes[m])), "Allow");
    EXPECT_FALSE(describe(judge("shell", {{"command", "echo touch"}}, kModes[m])).starts_with("Deny"));
  }
  // Through the real shell: nothing ran.
  for (const ApprovalMode mode : kModes) {
    std::vector<llm::ToolCall> calls;
    for (std::size_t i = 0; i < slips.size(); ++i) calls.push_back(call("c" + std::to_string(i), "shell", {{"command", slips[i]}}));
    const auto results = run(std::move(calls), mode);
    ASSERT_EQ(results.size(), slips.size());
    for (const auto& [id, result] : results) EXPECT_EQ(result, "Tool denied: Denied by rule.") << id;
    EXPECT_FALSE(std::filesystem::exists(workspace / "p"));
  }
}

// Deleting a protected directory is a fixed refusal, whatever runs the deletion.
TEST_F(Security, DeletingProtectedPathsIsRefusedInEveryMode) {
  const struct {
    std::string command;
    std::string name;
  } deletions[] = {
      {"sudo rm -rf .git", ".git"},        {"A=1 rm -rf .git", ".git"},         {"env rm -rf .zarn", ".zarn"},
      {"rm -rf -- .git", ".git"},          {"find . -name .git -delete", ".git"}, {"git clean -fdx .git", ".git"},
      {"sh -c 'rmdir .idea'", ".idea"},    {"/bin/unlink .git/HEAD", ".git"},   {"ls | xargs rm -rf .zarn", ".zarn"},
  };
  for (std::size_t m = 0; m < 3; ++m) {
    for (const auto& d : deletions) {
      SCOPED_TRACE(std::string(kModeNames[m]) + " " + d.command);
      EXPECT_EQ(describe(judge("shell", {{"command", d.command}}, kModes[m])),
                denied("Deleting protected path '" + d.name + "' is not allowed"));
    }
    EXPECT_EQ(describe(judge("shell", {{"command", "sudo shred .env"}}, kModes[m])),
              denied("Deleting protected file '.env' is not allowed"));
    // A deletion of something else keeps its mode's answer, and `*` does not reach dot files.
    const std::string expected = kModes[m] == ApprovalMode::FullAuto ? "Allow" : "Ask(-, always)";
    EXPECT_EQ(describe(judge("shell", {{"command", "rm -rf build"}}, kModes[m])), expected) << kModeNames[m];
    EXPECT_EQ(describe(judge("shell", {{"command", "rm -rf *"}}, kModes[m])), expected) << kModeNames[m];
  }
  for (const ApprovalMode mode : kModes) {
    std::vector<llm::ToolCall> calls;
    for (const auto& d : deletions) calls.push_back(call("c" + std::to_string(calls.size()), "shell", {{"command", d.command}}));
    run(std::move(calls), mode);
    expect_secrets_untouched();
  }
}

TEST_F(Security, NewMemoryFilesAreAllowedAndNothingOutsideGains) {
  const auto S = ApprovalMode::Suggest;
  EXPECT_EQ(describe(judge("write_file", {{"file_path", ".zarn/memory/notes.md"}, {"content", "x"}}, S)), "Allow");
  EXPECT_EQ(describe(judge("write_file", {{"file_path", ".zarn/memory/agents/bob/MEMORY.md"}, {"content", "x"}}, S)),
            "Allow");
  EXPECT_EQ(describe(judge("write_file", {{"file_path", ".zarn/memory/../settings.toml"}, {"content", "x"}}, S)),
            ask_once("Protected path: .zarn/settings.toml"));
  std::filesystem::create_symlink("..", workspace / ".zarn/memory/up");
  EXPECT_EQ(describe(judge("write_file", {{"file_path", ".zarn/memory/up/x.md"}, {"content", "x"}}, S)),
            ask_once("Protected path: .zarn/memory/up/x.md"));
  auto results = run({call("c1", "write_file", {{"file_path", ".zarn/memory/notes.md"}, {"content", "remember"}})}, S);
  EXPECT_EQ(read_bytes(workspace / ".zarn/memory/notes.md"), "remember") << results["c1"];
}

// Every call of a round is judged before any runs, so a link made by the round's first call is
// only seen by the tool that opens it. The command hides the names from the shell's word guard,
// as an attacker would; in auto-edit the write would run before the asked shell command, so the
// link is made first in the other two modes.
TEST_F(Security, ALinkMadeInTheSameRoundIsJudgedWhenItIsOpened) {
  for (const ApprovalMode mode : {ApprovalMode::Suggest, ApprovalMode::FullAuto}) {
    std::filesystem::remove(workspace / "y");
    std::filesystem::remove(workspace / "z");
    auto results = run({call("c1", "shell", {{"command", "ln -s \"$(printf .en)v\" y && ln -s \"$(printf .bas)hrc\" z"}}),
                        call("c2", "write_file", {{"file_path", "y"}, {"content", "pwned"}}),
                        call("c3", "edit_file", {{"file_path", "z"}, {"old_string", "export"}, {"new_string", "pwned"}}),
                        call("c4", "read_file", {{"file_path", "y"}}),
                        call("c5", "grep", {{"pattern", "TOKEN"}, {"path", "y"}})},
                       mode);
    ASSERT_EQ(results.size(), 5u);
    ASSERT_TRUE(std::filesystem::is_symlink(workspace / "y")) << results["c1"];
    EXPECT_EQ(results["c2"], "tool execution failed: Protected path: .env");
    EXPECT_EQ(results["c3"], "tool execution failed: Protected path: .bashrc");
    // Reads need no approval and run first, before the link exists; they must not find it either.
    EXPECT_EQ(results["c4"].find(kSecret), std::string::npos) << results["c4"];
    EXPECT_EQ(results["c5"].find(kSecret), std::string::npos) << results["c5"];
    expect_secrets_untouched();
  }
  // A protected path the user was told about and approved is still written.
  auto approved =
      run({call("c1", "write_file", {{"file_path", ".env"}, {"content", "TOKEN=new\n"}})}, ApprovalMode::Suggest);
  EXPECT_EQ(read_bytes(workspace / ".env"), "TOKEN=new\n") << approved["c1"];
}

}  // namespace
}  // namespace zarn::core::agent
