#include "core/agent/approval.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/agent/approval_test_support.hpp"
#include "tools/tool_call_test_support.hpp"

namespace zarn::core::agent {
namespace {

using config::ApprovalMode;
using config::PermissionRule;

class StubTool final : public tools::Tool {
 public:
  StubTool(std::string name, bool needs_approval) : name_(std::move(name)), needs_approval_(needs_approval) {}
  std::string_view name() const override { return name_; }
  bool needs_approval() const override { return needs_approval_; }
  tools::ToolOperation call(nlohmann::json, const tools::ToolCallContext&) const override {
    return [](std::stop_token) -> tools::ToolResult { return tools::ToolResponse{}; };
  }

 private:
  std::string name_;
  bool needs_approval_;
};

tools::ToolSet stub_tools() {
  tools::ToolSet set;
  const std::pair<const char*, bool> tools[] = {
      {"read_file", false}, {"write_file", true}, {"edit_file", true},      {"glob", false},
      {"grep", false},      {"shell", true},      {"fetch_url", true},      {"activate_skill", false},
      {"run_agent", false}, {"mcp__srv_look", false}, {"mcp__srv_change", true},
  };
  for (const auto& [name, needs] : tools) {
    tools::register_tool(set, {name, "", {}}, std::make_unique<StubTool>(name, needs));
  }
  return set;
}

std::string describe(const ApprovalDecision& decision) {
  if (std::holds_alternative<ApprovalAllow>(decision)) return "Allow";
  if (const auto* deny = std::get_if<ApprovalDeny>(&decision)) return "Deny(" + deny->reason + ")";
  const auto& ask = std::get<ApprovalAsk>(decision);
  return "Ask(" + ask.reason.value_or("-") + (ask.allow_always ? ", always" : ", once") + ")";
}

const ApprovalDecision kAllow = ApprovalAllow{};
ApprovalDecision ask(bool always) { return ApprovalAsk{std::nullopt, always}; }
ApprovalDecision ask(std::string reason, bool always) { return ApprovalAsk{std::move(reason), always}; }
ApprovalDecision deny(std::string reason) { return ApprovalDeny{std::move(reason)}; }

struct ChainRow {
  std::string name;
  ApprovalMode mode;
  std::string tool;
  std::string arguments;
  ApprovalDecision expected;
  std::vector<PermissionRule> deny_rules{};
  std::vector<PermissionRule> ask_rules{};
  std::vector<PermissionRule> allow_rules{};
  std::string root{};  // empty: the scratch workspace
};

constexpr ApprovalMode kModes[] = {ApprovalMode::Suggest, ApprovalMode::AutoEdit, ApprovalMode::FullAuto};
constexpr const char* kModeNames[] = {"suggest", "auto-edit", "full-auto"};

// Without rules and with an empty memory, per mode in the order of kModes.
void add_mode_defaults(std::vector<ChainRow>& rows) {
  struct Default {
    const char* tool;
    const char* arguments;
    std::array<ApprovalDecision, 3> by_mode;
  };
  const ApprovalDecision ask_always = ask(true);
  const auto every_mode = [](const ApprovalDecision& decision) { return std::array{decision, decision, decision}; };
  const ApprovalDecision unreadable = ask("The call's arguments could not be read.", false);
  const Default defaults[] = {
      {"read_file", R"({"file_path":"src/a.rs"})", every_mode(kAllow)},
      {"glob", R"({"pattern":"**"})", every_mode(kAllow)},
      {"grep", R"({"pattern":"x"})", every_mode(kAllow)},
      {"activate_skill", R"({"name":"x"})", every_mode(kAllow)},
      {"run_agent", R"({"task":"x"})", every_mode(kAllow)},
      {"mcp__srv_look", "{}", every_mode(kAllow)},
      {"write_file", R"({"file_path":"src/a.rs","content":""})", {ask_always, kAllow, kAllow}},
      {"edit_file", R"({"file_path":"src/a.rs","old_string":"a","new_string":"b"})", {ask_always, kAllow, kAllow}},
      {"shell", R"({"command":"cargo build"})", {ask_always, ask_always, kAllow}},
      {"fetch_url", R"({"url":"https://example.com"})", {ask_always, ask_always, kAllow}},
      // A confirmed server's tool asks in auto-edit too.
      {"mcp__srv_change", "{}", {ask_always, ask_always, kAllow}},
      {"not_a_tool", "{}", every_mode(kAllow)},
      {"write_file", R"({"file_path":".git/config","content":""})", every_mode(ask("Protected path: .git/config", false))},
      {"edit_file", R"(["home/.bashrc","a","b"])", every_mode(ask("Protected path: home/.bashrc", false))},
      {"write_file", R"({"file_path":".zarn/memory/agents/x/MEMORY.md","content":""})", every_mode(kAllow)},
      {"shell", R"({"command":"rm -rf .git"})", every_mode(deny("Deleting protected path '.git' is not allowed"))},
      // A shell word naming a protected file asks in every mode.
      {"shell", R"({"command":"cat x | tee .env"})", every_mode(ask("Protected path in command: .env", false))},
      // Arguments the tool could not read: the guards ask in every mode.
      {"shell", "{not json", every_mode(unreadable)},
      {"write_file", "[]", every_mode(unreadable)},
      {"fetch_url", R"({"url":"   "})", every_mode(unreadable)},
  };
  for (const Default& entry : defaults) {
    for (std::size_t m = 0; m < 3; ++m) {
      rows.push_back({std::string("default ") + kModeNames[m] + " " + entry.tool + " " + entry.arguments, kModes[m],
                      entry.tool, entry.arguments, entry.by_mode[m]});
    }
  }
}

void add_edge_cases(std::vector<ChainRow>& rows) {
  const auto S = ApprovalMode::Suggest;
  const auto A = ApprovalMode::AutoEdit;
  const auto F = ApprovalMode::FullAuto;
  const std::vector<ChainRow> edges = {
      {"deny rule wins in full-auto before the protected path", F, "write_file",
       R"({"file_path":".git/config","content":""})", deny("Denied by rule."), {{"write_file", ".git/**", {}}}},
      {"deny rule reason", F, "shell", R"({"command":"ls"})", deny("no listing"), {{"shell", {}, "no listing"}}},
      {"empty deny reason stays empty", F, "shell", R"({"command":"ls"})", deny(""), {{"shell", {}, ""}}},
      {"protected path despite an allow rule", F, "write_file", R"({"file_path":"sub/.GIT/hooks/x","content":""})",
       ask("Protected path: sub/.GIT/hooks/x", false), {}, {}, {{"write_file", {}, {}}}},
      {"read_file on .env asks", F, "read_file", R"({"file_path":".env"})", ask("Protected path: .env", false)},
      {".env.local and .gitignore are not protected", S, "read_file", R"({"file_path":"a/.env.local"})", kAllow},
      {"a file named .git is protected", S, "read_file", R"({"file_path":"x/.git"})", ask("Protected path: x/.git", false)},
      {"memory file", S, "read_file", R"({"file_path":".zarn/memory/agents/x/MEMORY.md"})", kAllow},
      // Upper-case names are another directory on this file system, not the memory directory.
      {"memory in other letter case is not the real memory", S, "read_file", R"({"file_path":".ZARN/Memory/notes.md"})",
       ask("Protected path: .ZARN/Memory/notes.md", false)},
      {"memory file under a deny rule", S, "read_file", R"({"file_path":".zarn/memory/agents/x/MEMORY.md"})",
       deny("Denied by rule."), {{"read_file", ".zarn/**", {}}}},
      {"memory file under an ask rule", F, "read_file", R"({"file_path":".zarn/memory/agents/x/MEMORY.md"})",
       ask("sure?", true), {}, {{"read_file", {}, "sure?"}}},
      {"settings are protected", F, "read_file", R"({"file_path":".zarn/settings.toml"})",
       ask("Protected path: .zarn/settings.toml", false)},
      {"normalised before the test", F, "read_file", R"({"file_path":"docs/../.git/HEAD"})",
       ask("Protected path: .git/HEAD", false)},
      {"dot-dot leaves the memory directory", F, "write_file",
       R"({"file_path":".zarn/memory/../settings.toml","content":""})", ask("Protected path: .zarn/settings.toml", false)},
      {"a link in the memory directory leads out", F, "write_file", R"({"file_path":".zarn/memory/out","content":""})",
       ask("Protected path: .zarn/memory/out", false)},
      {"a link onto a protected file", F, "read_file", R"({"file_path":"innocent"})", ask("Protected path: .env", false)},
      {"a memory file not yet written is allowed in suggest", S, "write_file",
       R"({"file_path":".zarn/memory/new.md","content":""})", kAllow},
      {"a memory file in a directory not yet made", S, "write_file",
       R"({"file_path":".zarn/memory/agents/bob/MEMORY.md","content":""})", kAllow},
      {"a new file beside a link out of the memory directory", S, "write_file",
       R"({"file_path":".zarn/memory/out/new.md","content":""})", ask("Protected path: .zarn/memory/out/new.md", false)},
      {"redirect onto .env", F, "shell", R"({"command":"echo hi > .env"})",
       deny("Redirecting output to protected file '.env' is not allowed")},
      {"append onto .git", F, "shell", R"({"command":"echo x >> .git/config"})",
       deny("Redirecting output to protected path '.git' is not allowed")},
      {"redirect onto .envrc", F, "shell", R"({"command":"echo x > .envrc"})",
       deny("Redirecting output to protected file '.env' is not allowed")},
      {"rm with .gitignore elsewhere", F, "shell", R"({"command":"rm a.txt && cat .gitignore"})",
       deny("Deleting protected path '.git' is not allowed")},
      {"unanalysable rm", F, "shell", R"j({"command":"rm -rf $(ls .claude)"})j",
       deny("Command appears to delete protected path '.claude'")},
      {"terraform contains rm", F, "shell", R"({"command":"terraform output > plan.txt; cat .env"})",
       deny("Command appears to delete protected file '.env'")},
      {"append to a home file", F, "shell", R"({"command":"echo x >> ~/.bashrc"})",
       ask("Protected path in command: .bashrc", false)},
      {"copy onto a protected file", F, "shell", R"({"command":"cp x .bashrc"})",
       ask("Protected path in command: .bashrc", false)},
      {"quoted protected name", F, "shell", R"({"command":"cat '.e'nv"})", ask("Protected path in command: .env", false)},
      {"globbed protected name", F, "shell", R"({"command":"cat .e*"})", ask("Protected path in command: .env", false)},
      {"ask rule before the memory", A, "shell", R"({"command":"git status"})", ask("check", true), {},
       {{"shell", "git *", "check"}}},
      {"remembered key", S, "shell", R"({"command":"git status"})", kAllow},
      {"not every key remembered", S, "shell", R"({"command":"git status && ls"})", ask(true)},
      {"substitution asks once", S, "shell", R"j({"command":"echo $(date)"})j", ask(false)},
      {"redirection asks once", A, "shell", R"({"command":"ls > out.txt"})", ask(false)},
      {"substitution in full-auto", F, "shell", R"j({"command":"echo $(date)"})j", kAllow},
      {"allow rule", S, "shell", R"({"command":"git log && git diff"})", kAllow, {}, {}, {{"shell", "git *", {}}}},
      {"allow rule needs every command", S, "shell", R"({"command":"git log && make"})", ask(true), {}, {},
       {{"shell", "git *", {}}}},
      {"allow rule by domain", S, "fetch_url", R"({"url":"https://api.example.com/x"})", kAllow, {}, {},
       {{"fetch_url", "example.com", {}}}},
      {"ask rule for an unreadable call", F, "fetch_url", "7", ask("The call's arguments could not be read.", false),
       {}, {{"fetch_url", "x", {}}}},
      {"deny rule for an unreadable call", F, "shell", "nope", deny("Denied by rule."), {{"shell", "rm *", {}}}},
  };
  rows.insert(rows.end(), edges.begin(), edges.end());
}

// After ApproveAlways on `git status` in auto-edit, none of these may run unasked.
void add_bypasses(std::vector<ChainRow>& rows) {
  const auto A = ApprovalMode::AutoEdit;
  const std::vector<PermissionRule> secrets = {{"read_file", "secrets/**", {}}};
  const std::vector<ChainRow> bypasses = {
      {"background operator", A, "shell", R"({"command":"git status & rm -rf x"})", ask(true)},
      {"line feed", A, "shell", "{\"command\":\"git status\\nrm x\"}", ask(true)},
      {"leading assignment", A, "shell", R"({"command":"LD_PRELOAD=./x.so git status"})", ask(false)},
      {"sudo assignment", A, "shell", R"({"command":"sudo LD_PRELOAD=./x.so git status"})", ask(false)},
      {"positional shell in full-auto", ApprovalMode::FullAuto, "shell", R"(["rm -rf .git"])",
       deny("Deleting protected path '.git' is not allowed")},
      {"positional read_file", A, "read_file", R"([".env"])", ask("Protected path: .env", false)},
      {"grep path", A, "grep", R"({"pattern":"KEY","path":".env"})", ask("Protected path: .env", false)},
      {"glob path", A, "glob", R"({"pattern":"*","path":"./.git"})", ask("Protected path: .git", false)},
      {"user information before the host", A, "fetch_url", R"({"url":"https://good.com:1@evil.com"})", ask(true), {},
       {}, {{"fetch_url", "good.com", {}}}},
      {"doubled separator", A, "read_file", R"({"file_path":"/w//p/secrets/k"})", deny("Denied by rule."), secrets, {},
       {}, "/w/p"},
      {"dot-dot through the root", A, "read_file", R"({"file_path":"/w/p/../p/secrets/k"})", deny("Denied by rule."),
       secrets, {}, {}, "/w/p"},
  };
  rows.insert(rows.end(), bypasses.begin(), bypasses.end());
}

TEST(ApprovalChainTest, DecidesEveryCallByTheChain) {
  tools::testing::TempDir workspace;
  tools::testing::write_bytes(workspace / ".zarn/memory/agents/x/MEMORY.md", "notes");
  tools::testing::write_bytes(workspace / ".zarn/settings.toml", "");
  std::filesystem::create_symlink("../settings.toml", workspace / ".zarn/memory/out");
  std::filesystem::create_symlink(".env", workspace / "innocent");
  const tools::ToolSet tool_set = stub_tools();
  const SharedSessionApprovals memory = make_session_approvals();
  remember_always_approval(*memory, "shell", R"({"command":"git status"})");

  std::vector<ChainRow> rows;
  add_mode_defaults(rows);
  add_edge_cases(rows);
  add_bypasses(rows);
  for (const ChainRow& row : rows) {
    const config::PermissionRules rules{.allow = row.allow_rules, .deny = row.deny_rules, .ask = row.ask_rules};
    const ApprovalContext context{rules, row.root.empty() ? workspace.str() : row.root, row.mode, &tool_set, memory.get()};
    const ApprovalDecision decision = check_approval(row.tool, row.arguments, context);
    EXPECT_EQ(describe(decision), describe(row.expected)) << row.name;
  }
}

TEST(ApprovalChainTest, NullToolSetAndMemoryAllowAfterTheGuards) {
  const config::PermissionRules no_rules;
  const ApprovalContext context{no_rules, "/w/p", ApprovalMode::Suggest, nullptr, nullptr};
  EXPECT_EQ(describe(check_approval("shell", R"({"command":"ls"})", context)), "Allow");
  EXPECT_EQ(describe(check_approval("read_file", R"({"file_path":".env"})", context)),
            "Ask(Protected path: .env, once)");
}

// What an "always" answer would cover, as the request shows it and the memory stores it.
TEST(ApprovalChainTest, AskedCallsCarryTheirAlwaysScope) {
  struct Row {
    const char* tool;
    const char* arguments;
    std::string shown;
    std::vector<std::string> keys;
  };
  const Row rows[] = {
      {"shell", R"({"command":"ls -l && git status"})", "ls, git status", {"shell:ls", "shell:git status"}},
      {"shell", R"(["make test"])", "make test", {"shell:make test"}},
      {"shell", R"x({"command":"echo $(id)"})x", "shell", {}},
      {"shell", R"({"command":"LD_PRELOAD=./x.so git status"})", "shell", {}},
      {"shell", "{not json", "shell", {}},
      {"fetch_url", R"({"url":"https://Docs.Example.com/a"})", "Docs.Example.com", {"fetch_url:Docs.Example.com"}},
      {"fetch_url", R"({"url":"   "})", "fetch_url", {}},
      {"write_file", R"({"file_path":"a","content":""})", "write_file", {"write_file"}},
      {"mcp__srv_change", "{}", "mcp__srv_change", {"mcp__srv_change"}},
  };
  const tools::ToolSet tool_set = stub_tools();
  const config::PermissionRules no_rules;
  const ApprovalContext context{no_rules, "/w/p", ApprovalMode::Suggest, &tool_set, nullptr};
  for (const Row& row : rows) {
    const ApprovalDecision decision = check_approval(row.tool, row.arguments, context);
    ASSERT_TRUE(std::holds_alternative<ApprovalAsk>(decision)) << row.arguments;
    EXPECT_EQ(std::get<ApprovalAsk>(decision).always, (AlwaysScope{row.keys, row.shown})) << row.arguments;
  }
}

TEST(ShellGuardTest, PassesCommandsWithoutProtectedWrites) {
  for (const char* command : {"git status", "cat .gitignore", "ls -la > out.txt", "echo .envrc", "rm -rf build"}) {
    EXPECT_EQ(check_shell_protected_paths(command), std::nullopt) << command;
  }
}

}  // namespace
}  // namespace zarn::core::agent
