#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/agent/approval.hpp"
#include "core/agent/permission.hpp"
#include "core/session_approvals.hpp"
#include "platform/json/json.hpp"

// Tests ask about a call by its tool name and argument text; the engine reads the call's facts
// once (read_call_facts) and asks with them.
//
//   EXPECT_EQ(describe(check_approval("shell", R"({"command":"ls"})", context)), "Allow");
namespace zarn::core::agent {

// The refusal message for a command that writes to or deletes a protected name, or nothing; the
// engine reaches the same guard through check_approval.
std::optional<std::string> check_shell_protected_paths(std::string_view command);

inline ApprovalDecision check_approval(std::string_view tool_name, const nlohmann::json* arguments,
                                       const ApprovalContext& context) {
  return check_approval(read_call_facts(tool_name, arguments, context.workspace_root, context.tools), context);
}

inline ApprovalDecision check_approval(std::string_view tool_name, std::string_view arguments_json,
                                       const ApprovalContext& context) {
  const auto parsed = platform::json::parse_json(arguments_json);
  return check_approval(tool_name, parsed ? &*parsed : nullptr, context);
}

// What an ApproveAlways answer to the call given as text stores.
inline void remember_always_approval(SessionApprovals& approvals, std::string_view tool_name,
                                     std::string_view arguments_json) {
  // The workspace root only matters for paths, which the keys do not hold.
  remember_always_approval(approvals, always_scope(read_call_facts(tool_name, arguments_json, "/")));
}

}  // namespace zarn::core::agent
