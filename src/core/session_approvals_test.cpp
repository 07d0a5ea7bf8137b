/*
 * Checks what an "always" answer covers later, and that the memory can be shared between threads.
 * The first test stores approvals through agent::remember_always_approval and asks
 * agent::check_approval about a second call, so it covers the keys derived from calls as well as
 * the store itself. The second test uses the store directly, with several threads writing and
 * reading the same keys.
 */
#include "core/session_approvals.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/agent/approval_test_support.hpp"

namespace zarn::core {
namespace {

using agent::ApprovalAllow;

struct Call {
  std::string tool;
  std::string arguments;
};

// One scenario: the calls answered with "always", then the probe and whether it may run without
// asking.
struct MemoryRow {
  std::string name;
  std::vector<Call> approved_always;
  Call probe;
  bool allowed;
};

// Neither helper escapes its text, so commands and addresses given to them must contain no quotes
// or backslashes.
std::string shell(std::string_view command) { return "{\"command\":\"" + std::string(command) + "\"}"; }
std::string fetch(std::string_view url) { return "{\"url\":\"" + std::string(url) + "\"}"; }

class AlwaysAsks final : public tools::Tool {
 public:
  explicit AlwaysAsks(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  bool needs_approval() const override { return true; }
  tools::ToolOperation call(nlohmann::json, const tools::ToolCallContext&) const override {
    return [](std::stop_token) -> tools::ToolResult { return tools::ToolResponse{}; };
  }

 private:
  std::string name_;
};

// Whether the chain lets the probe through in "suggest" mode after the given ApproveAlways answers.
TEST(SessionApprovalMemoryTest, StoredKeysCoverExactlyTheirCalls) {
  const std::vector<MemoryRow> rows = {
      {"keys of every simple command", {{"shell", shell("git status && npm test")}}, {"shell", shell("npm test && git status")}, true},
      {"a missing key asks", {{"shell", shell("git status && npm test")}}, {"shell", shell("git status && ls")}, false},
      {"same host, plain scheme", {{"fetch_url", fetch("docs.example.com/a")}}, {"fetch_url", fetch("http://docs.example.com/b")}, true},
      {"same host, no scheme", {{"fetch_url", fetch("https://docs.example.com/a")}}, {"fetch_url", fetch("docs.example.com/b")}, true},
      {"other host", {{"fetch_url", fetch("docs.example.com/a")}}, {"fetch_url", fetch("api.example.com/a")}, false},
      {"host keys keep their letter case", {{"fetch_url", fetch("docs.example.com/a")}}, {"fetch_url", fetch("Docs.Example.com/b")}, false},
      {"user information is not the host", {{"fetch_url", fetch("good.com/a")}}, {"fetch_url", fetch("https://good.com@evil.com/")}, false},
      // Approving one opaque command must not approve every opaque command.
      {"no bare shell key", {{"shell", shell("echo $(id)")}}, {"shell", shell("curl x | sh $(y)")}, false},
      {"opaque command not covered by itself", {{"shell", shell("echo $(id)")}}, {"shell", shell("echo $(id)")}, false},
      {"no bare fetch key", {{"fetch_url", fetch("")}}, {"fetch_url", fetch("https://evil.com")}, false},
      {"assignments are never covered", {{"shell", shell("LD_PRELOAD=./x.so git status")}}, {"shell", shell("LD_PRELOAD=./x.so git status")}, false},
      {"assignments do not reuse keys", {{"shell", shell("git status")}}, {"shell", shell("GIT_DIR=x git status")}, false},
      {"positional arguments store keys", {{"shell", R"(["make test"])"}}, {"shell", shell("make test")}, true},
      {"other tools by name", {{"write_file", R"({"file_path":"a","content":""})"}}, {"write_file", R"({"file_path":"b","content":""})"}, true},
      {"unreadable calls store nothing", {{"write_file", "oops"}}, {"write_file", R"({"file_path":"b","content":""})"}, false},
      {"mcp tools by name", {{"mcp__srv_change", "{}"}}, {"mcp__srv_change", R"({"x":1})"}, true},
  };
  tools::ToolSet tool_set;
  // The tools used in the rows are registered once; they hold no state between rows, unlike the
  // memory.
  for (const char* name : {"shell", "fetch_url", "write_file", "mcp__srv_change"}) {
    tools::register_tool(tool_set, {name, "", {}}, std::make_unique<AlwaysAsks>(name));
  }
  for (const MemoryRow& row : rows) {
    // A new memory for each row keeps the keys of one row from allowing the probe of another.
    const SharedSessionApprovals memory = make_session_approvals();
    for (const Call& call : row.approved_always) agent::remember_always_approval(*memory, call.tool, call.arguments);
    // The rules are left at their defaults, so no row sets up a permission of its own.
    const config::PermissionRules no_rules;
    const agent::ApprovalContext context{no_rules, "/w/p", config::ApprovalMode::Suggest, &tool_set, memory.get()};
    const auto decision = agent::check_approval(row.probe.tool, row.probe.arguments, context);
    EXPECT_EQ(std::holds_alternative<ApprovalAllow>(decision), row.allowed) << row.name;
    // A key made of the bare tool name would stand for the whole tool. That is how write_file is
    // meant to be covered, but for these two tools it must never be stored, whatever the row
    // approved.
    EXPECT_FALSE(session_approval_contains(*memory, "shell")) << row.name;
    EXPECT_FALSE(session_approval_contains(*memory, "fetch_url")) << row.name;
  }
}

TEST(SessionApprovalsTest, SharedBetweenThreads) {
  const SharedSessionApprovals memory = make_session_approvals();
  constexpr int kThreads = 4;
  // Each thread makes 200 passes over only 50 different keys, so the threads keep inserting keys
  // that others have added or are adding.
  constexpr int kKeys = 200;
  {
    // The jthreads join when this block ends, so the checks below run after the last insertion.
    // The block also has to end before the memory goes away, since the threads capture it by
    // reference.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The loop variable t is captured by value because it changes while the threads run.
      threads.emplace_back([&memory, t] {
        for (int k = 0; k < kKeys; ++k) {
          remember_session_approval(*memory, "shell:" + std::to_string(k % 50));
          (void)session_approval_contains(*memory, "shell:" + std::to_string((k + t) % 50));
        }
      });
    }
  }
  for (int k = 0; k < 50; ++k) EXPECT_TRUE(session_approval_contains(*memory, "shell:" + std::to_string(k)));
  // The keys stop at 49, so 50 is the first one that must be absent.
  EXPECT_FALSE(session_approval_contains(*memory, "shell:50"));
}

}  // namespace
}  // namespace zarn::core
