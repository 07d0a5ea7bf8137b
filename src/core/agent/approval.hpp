#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "config/enums.hpp"
#include "config/records.hpp"
#include "core/agent/permission.hpp"
#include "core/session_approvals.hpp"
#include "tools/tool_set.hpp"

// The verdict on one tool call before it runs: deny and ask rules, the protected-path and shell
// guards, the approval mode, allow rules and the always-allow memory, in that order.
//
//   ApprovalContext context{config.rules, root, mode, &tool_set, memory.get()};
//   auto arguments = parse_call_arguments(call.arguments);                      // null: unreadable
//   CallFacts facts = read_call_facts(call.name, arguments.get(), root, &tool_set);
//   ApprovalDecision decision = check_approval(facts, context);
//   if (auto* ask = std::get_if<ApprovalAsk>(&decision)) ... ask the user, showing ask->always.shown ...
//   if (answer == ApproveAlways) remember_always_approval(*memory, ask->always);
namespace zarn::core::agent {

struct ApprovalAllow {
  bool operator==(const ApprovalAllow&) const = default;
};
// What an ApproveAlways answer covers, read from the same facts as the verdict.
struct AlwaysScope {
  std::vector<std::string> keys;  // what the memory stores; none for an opaque command or fetch
  std::string shown;              // the shell keys joined with ", ", the host, or the tool's label
  bool operator==(const AlwaysScope&) const = default;
};
struct ApprovalAsk {
  std::optional<std::string> reason;  // shown with the request when present
  bool allow_always = false;          // whether the user may answer ApproveAlways
  bool protected_path = false;        // asked because the call's path is protected
  AlwaysScope always{};
  bool operator==(const ApprovalAsk&) const = default;
};
struct ApprovalDeny {
  std::string reason;  // reaches the model and the front end
  bool operator==(const ApprovalDeny&) const = default;
};
using ApprovalDecision = std::variant<ApprovalAllow, ApprovalAsk, ApprovalDeny>;

struct ApprovalContext {
  const config::PermissionRules& rules;
  std::string workspace_root;
  config::ApprovalMode approval_mode = config::ApprovalMode::Suggest;
  const tools::ToolSet* tools = nullptr;               // null: no tools
  SessionApprovals* session_approvals = nullptr;       // null: nothing remembered
};

// Never fails: arguments that cannot be read (null) make the rules and guards err on asking.
// The facts' lookup stands for context.tools: whether the tool needs approval and its label.
ApprovalDecision check_approval(const CallFacts& facts, const ApprovalContext& context);

// What an ApproveAlways answer to the call covers; check_approval puts it into an ApprovalAsk.
AlwaysScope always_scope(const CallFacts& facts);

// Stores the keys that let later equal calls through after an ApproveAlways answer. A shell
// command that cannot be analysed and a fetch without a host have none: approving one opaque
// call must not approve all of them.
void remember_always_approval(SessionApprovals& approvals, const AlwaysScope& scope);

// Tests on a workspace-relative path with "/" separators, letter case ignored.
bool is_protected_path(std::string_view relative_path);
bool is_memory_path(std::string_view relative_path);

}  // namespace zarn::core::agent
