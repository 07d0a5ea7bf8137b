#include "core/agent/approval.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <filesystem>
#include <span>

#include <fmt/format.h>

#include "core/agent/permission.hpp"
#include "platform/text/letter_case.hpp"
#include "tools/shell_analysis.hpp"
#include "tools/workspace_path.hpp"

namespace zarn::core::agent {
namespace {

namespace text = platform::text;

constexpr std::string_view kProtectedDirectories[] = {".git", ".zarn", ".vscode", ".idea", ".claude"};
constexpr std::string_view kProtectedFiles[] = {".gitconfig", ".gitmodules", ".bashrc", ".bash_profile",
                                                ".zshrc",     ".zprofile",   ".profile", ".env"};
constexpr std::string_view kUnreadableReason = "The call's arguments could not be read.";

// Most commands are ASCII, and the Unicode lower-casing costs far more per byte.
std::string lowered(std::string_view input) {
  const bool ascii = std::ranges::all_of(input, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? text::to_ascii_lower(input) : text::to_lower(input);
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

template <std::size_t N>
std::optional<std::string_view> first_contained(std::string_view lower, const std::string_view (&names)[N]) {
  for (std::string_view name : names) {
    if (contains(lower, name)) return name;
  }
  return std::nullopt;
}

// A word such as `.e*` or `.bash?c` names whatever the shell's globbing finds.
std::optional<std::string_view> protected_name_of_token(const std::string& token) {
  const bool glob = token.find_first_of("*?[") != std::string::npos;
  using Names = std::span<const std::string_view>;
  for (Names names : {Names(kProtectedDirectories), Names(kProtectedFiles)}) {
    for (std::string_view name : names) {
      if (token == name) return name;
      if (glob && ::fnmatch(token.c_str(), std::string(name).c_str(), 0) == 0) return name;
    }
  }
  return std::nullopt;
}

// The first protected name that any word of the command holds as a path component. Quotes and
// escapes are dropped first, as the shell would, so `.e"n"v` still reads as `.env`.
std::optional<std::string_view> protected_word_in_command(std::string_view lower_command) {
  std::string token;
  const auto flush = [&]() -> std::optional<std::string_view> {
    std::optional<std::string_view> found;
    if (!token.empty()) found = protected_name_of_token(token);
    token.clear();
    return found;
  };
  for (char c : lower_command) {
    if (c == '\'' || c == '"' || c == '\\') continue;
    if (std::string_view(" \t\n\r\v\f;&|<>()`={}$:,/").find(c) != std::string_view::npos) {
      if (auto found = flush()) return found;
      continue;
    }
    token += c;
  }
  return flush();
}

struct PathVerdict {
  std::optional<std::string> protected_form;  // the form shown in the reason
  bool memory = false;                        // the memory-directory exemption holds
};

// The exemption needs the real parent directory (for a search, the real directory itself) under
// the real memory directory, so a link inside the memory directory cannot carry a call elsewhere.
bool memory_exemption_holds(const PathForms& forms, std::string_view workspace_root, bool by_parent) {
  if (!is_memory_path(forms.lexical) || !forms.real || !is_memory_path(*forms.real)) return false;
  const std::string root = absolute_workspace_root(workspace_root);
  const auto memory_dir =
      tools::resolve_existing_prefix(tools::lexical_normalize(tools::join_to_root(root, ".zarn/memory")));
  if (!memory_dir) return false;
  const std::filesystem::path real(forms.real_absolute);
  return tools::lies_within(by_parent ? real.parent_path() : real, *memory_dir);
}

PathVerdict judge_path(const PathForms& forms, std::string_view workspace_root, bool file_tool) {
  PathVerdict verdict;
  verdict.memory = memory_exemption_holds(forms, workspace_root, file_tool);
  if (is_protected_path(forms.lexical)) {
    verdict.protected_form = forms.lexical;
  } else if (forms.real && is_protected_path(*forms.real)) {
    verdict.protected_form = *forms.real;
  }
  return verdict;
}

bool path_exists(const PathForms& forms) {
  std::error_code error;
  return forms.real && std::filesystem::exists(forms.real_absolute, error);
}

// The keys an analysable command is remembered and looked up by. A key holding "=" comes from
// a simple command whose key would hide what runs (leading assignments such as LD_PRELOAD=...,
// or options with values): such a command is never covered by the memory.
const std::vector<std::string>* shell_memory_keys(const CallFacts& facts) {
  if (!facts.command.found() || !facts.shell_keys) return nullptr;
  const bool hidden = std::ranges::any_of(*facts.shell_keys, [](const std::string& key) { return contains(key, "="); });
  return hidden ? nullptr : &*facts.shell_keys;
}

template <typename Rules>
const config::PermissionRule* first_match(const Rules& rules, const CallFacts& facts, bool for_allow) {
  for (const config::PermissionRule& rule : rules) {
    if (rule_matches(facts, rule, for_allow)) return &rule;
  }
  return nullptr;
}

// The shell guard on the command lower-cased and the analyser's keys of the command itself.
std::optional<std::string> shell_guard_message(const std::string& lower,
                                               const std::optional<std::vector<std::string>>& keys) {
  const auto redirects_to = [&](std::string_view name) {
    return contains(lower, fmt::format("> {}", name)) || contains(lower, fmt::format(">{}", name));
  };
  for (std::string_view dir : kProtectedDirectories) {
    if (redirects_to(dir)) return fmt::format("Redirecting output to protected path '{}' is not allowed", dir);
  }
  for (std::string_view file : kProtectedFiles) {
    if (redirects_to(file)) return fmt::format("Redirecting output to protected file '{}' is not allowed", file);
  }
  if (keys) {
    for (const std::string& key : *keys) {
      const std::string lowered_key = lowered(key);
      if (lowered_key != "rm" && !lowered_key.starts_with("rm ")) continue;
      if (auto dir = first_contained(lower, kProtectedDirectories)) {
        return fmt::format("Deleting protected path '{}' is not allowed", *dir);
      }
      if (auto file = first_contained(lower, kProtectedFiles)) {
        return fmt::format("Deleting protected file '{}' is not allowed", *file);
      }
    }
    return std::nullopt;
  }
  if (!contains(lower, "rm")) return std::nullopt;
  if (auto dir = first_contained(lower, kProtectedDirectories)) {
    return fmt::format("Command appears to delete protected path '{}'", *dir);
  }
  if (auto file = first_contained(lower, kProtectedFiles)) {
    return fmt::format("Command appears to delete protected file '{}'", *file);
  }
  return std::nullopt;
}

ApprovalAsk ask_once(std::string reason) { return ApprovalAsk{std::move(reason), false}; }

// Steps that decide before any mode or memory: deny rules, the fixed guards, ask rules.
std::optional<ApprovalDecision> check_rules_and_guards(const CallFacts& facts, const ApprovalContext& context,
                                                       const std::optional<PathVerdict>& path) {
  const std::string_view tool = facts.tool_name;
  if (const auto* rule = first_match(context.deny_rules, facts, false)) {
    return ApprovalDeny{rule->reason.value_or("Denied by rule.")};
  }
  if (facts.path.unreadable() || facts.command.unreadable() || facts.host.unreadable()) {
    return ask_once(std::string(kUnreadableReason));
  }
  if (path && path->protected_form && !path->memory) {
    return ask_once(fmt::format("Protected path: {}", *path->protected_form));
  }
  if (tool == "shell" && facts.command.found()) {
    const std::string lower_command = lowered(facts.command.value);
    if (auto message = shell_guard_message(lower_command, facts.shell_keys)) return ApprovalDeny{std::move(*message)};
    if (auto name = protected_word_in_command(lower_command)) {
      return ask_once(fmt::format("Protected path in command: {}", *name));
    }
  }
  if (const auto* rule = first_match(context.ask_rules, facts, false)) return ApprovalAsk{rule->reason, true};
  return std::nullopt;
}

bool remembered(const CallFacts& facts, const SessionApprovals* memory) {
  if (memory == nullptr) return false;
  const std::string_view tool = facts.tool_name;
  if (tool == "shell") {
    const auto* keys = shell_memory_keys(facts);
    if (keys == nullptr) return false;
    return std::ranges::all_of(*keys, [&](const std::string& key) {
      return session_approval_contains(*memory, "shell:" + key);
    });
  }
  if (tool == "fetch_url") return facts.host.found() && session_approval_contains(*memory, "fetch_url:" + facts.host.value);
  return session_approval_contains(*memory, tool);
}

ApprovalDecision mode_default(const CallFacts& facts, config::ApprovalMode mode) {
  const std::string_view tool = facts.tool_name;
  if (tool == "shell") return ApprovalAsk{std::nullopt, shell_memory_keys(facts) != nullptr};
  if (tool == "fetch_url" || mode == config::ApprovalMode::Suggest) return ApprovalAsk{std::nullopt, true};
  return ApprovalAllow{};
}

}  // namespace

bool is_protected_path(std::string_view relative_path) {
  std::string lower = text::to_lower(relative_path);
  std::ranges::replace(lower, '\\', '/');
  const std::string_view view(lower);
  std::size_t start = 0;
  while (true) {
    const std::size_t end = view.find('/', start);
    const std::string_view component = view.substr(start, end == std::string_view::npos ? end : end - start);
    if (std::ranges::find(kProtectedDirectories, component) != std::end(kProtectedDirectories)) return true;
    if (end == std::string_view::npos) {
      return std::ranges::find(kProtectedFiles, component) != std::end(kProtectedFiles);
    }
    start = end + 1;
  }
}

bool is_memory_path(std::string_view relative_path) {
  const std::string lower = text::to_lower(relative_path);
  return lower == ".zarn/memory" || lower.starts_with(".zarn/memory/");
}

std::optional<std::string> check_shell_protected_paths(std::string_view command) {
  return shell_guard_message(lowered(command), tools::analyze_shell_command(command));
}

ApprovalDecision check_approval(std::string_view tool_name, std::string_view arguments_json,
                                const ApprovalContext& context) {
  const CallFacts facts = read_call_facts(tool_name, arguments_json, context.workspace_root);
  std::optional<PathVerdict> path;
  if (facts.path_forms) path = judge_path(*facts.path_forms, context.workspace_root, is_file_tool(tool_name));

  if (auto decided = check_rules_and_guards(facts, context, path)) return std::move(*decided);
  if (is_file_tool(tool_name) && path && path->memory && path_exists(*facts.path_forms)) return ApprovalAllow{};
  const tools::Tool* tool = context.tools == nullptr ? nullptr : tools::find_tool(*context.tools, tool_name);
  if (tool == nullptr || !tool->needs_approval()) return ApprovalAllow{};
  if (context.approval_mode == config::ApprovalMode::FullAuto) return ApprovalAllow{};
  if (first_match(context.allow_rules, facts, true) != nullptr) return ApprovalAllow{};
  if (remembered(facts, context.session_approvals)) return ApprovalAllow{};
  return mode_default(facts, context.approval_mode);
}

void remember_always_approval(SessionApprovals& approvals, std::string_view tool_name,
                              std::string_view arguments_json) {
  // The workspace root only matters for paths, which the keys do not hold.
  const CallFacts facts = read_call_facts(tool_name, arguments_json, "/");
  if (facts.path.unreadable() || facts.command.unreadable() || facts.host.unreadable()) return;
  if (tool_name == "shell") {
    if (const auto* keys = shell_memory_keys(facts)) {
      for (const std::string& key : *keys) remember_session_approval(approvals, "shell:" + key);
    }
    return;
  }
  if (tool_name == "fetch_url") {
    if (facts.host.found()) remember_session_approval(approvals, "fetch_url:" + facts.host.value);
    return;
  }
  remember_session_approval(approvals, std::string(tool_name));
}

}  // namespace zarn::core::agent
