#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "config/enums.hpp"
#include "config/records.hpp"
#include "core/session_approvals.hpp"
#include "tools/tool_set.hpp"

// The verdict on one tool call before it runs: deny and ask rules, the protected-path and shell
// guards, the approval mode, allow rules and the always-allow memory, in that order.
//
//   ApprovalContext context{config.rules, root, mode, &tool_set, memory.get()};
//   ApprovalDecision decision = check_approval(call.name, call.arguments, context);
//   if (std::holds_alternative<ApprovalAsk>(decision)) ... ask the user ...
//   if (answer == ApproveAlways) remember_always_approval(*memory, call.name, call.arguments);
namespace zarn::core::agent {

struct ApprovalAllow {
  bool operator==(const ApprovalAllow&) const = default;
};
struct ApprovalAsk {
  std::optional<std::string> reason;  // shown with the request when present
  bool allow_always = false;          // whether the user may answer ApproveAlways
  bool protected_path = false;        // asked because the call's path is protected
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

// Never fails: arguments that cannot be read make the rules and guards err on asking.
ApprovalDecision check_approval(std::string_view tool_name, std::string_view arguments_json,
                                const ApprovalContext& context);

// Stores the keys that let later equal calls through after an ApproveAlways answer. A shell
// command that cannot be analysed and a fetch without a host store nothing: approving one
// opaque call must not approve all of them.
void remember_always_approval(SessionApprovals& approvals, std::string_view tool_name,
                              std::string_view arguments_json);

// The refusal message for a command that writes to or deletes a protected name, or nothing.
std::optional<std::string> check_shell_protected_paths(std::string_view command);

// Tests on a workspace-relative path with "/" separators, letter case ignored.
bool is_protected_path(std::string_view relative_path);
bool is_memory_path(std::string_view relative_path);

}  // namespace zarn::core::agent
