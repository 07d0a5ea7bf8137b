#include "core/agent/approval.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <filesystem>
#include <span>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "config/paths.hpp"
#include "core/agent/permission.hpp"
#include "platform/json/json.hpp"
#include "platform/text/letter_case.hpp"
#include "tools/builtin/catalogue.hpp"
#include "tools/protected_paths.hpp"
#include "tools/shell_analysis.hpp"
#include "tools/shell_words.hpp"
#include "tools/workspace_path.hpp"

namespace zarn::core::agent {
namespace {

namespace text = platform::text;

const std::span<const std::string_view> kProtectedDirectories = tools::protected_directory_names();
const std::span<const std::string_view> kProtectedFiles = tools::protected_file_names();
constexpr std::string_view kUnreadableReason = "The call's arguments could not be read.";

// Most commands are ASCII, and the Unicode lower-casing costs far more per byte.
std::string lowered(std::string_view input) {
  const bool ascii = std::ranges::all_of(input, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? text::to_ascii_lower(input) : text::to_lower(input);
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

std::optional<std::string_view> first_contained(std::string_view lower, std::span<const std::string_view> names) {
  for (std::string_view name : names) {
    if (contains(lower, name)) return name;
  }
  return std::nullopt;
}

// A word such as `.e*` or `.bash?c` names whatever the shell's globbing finds; as there, a
// leading dot must be written (`*` alone does not reach `.git`).
std::optional<std::string_view> protected_name_of_token(const std::string& token) {
  const bool glob = token.find_first_of("*?[") != std::string::npos;
  using Names = std::span<const std::string_view>;
  for (Names names : {Names(kProtectedDirectories), Names(kProtectedFiles)}) {
    for (std::string_view name : names) {
      if (token == name) return name;
      if (glob && ::fnmatch(token.c_str(), std::string(name).c_str(), FNM_PERIOD) == 0) return name;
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
      tools::resolve_existing_prefix(tools::lexical_normalize(tools::join_to_root(root, config::kMemoryPath)));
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

// The protected name a path word stands for: a directory as any component, a file as the last.
std::optional<std::string_view> protected_name_of_path_word(std::string_view lower_word, bool directories) {
  std::string component;
  std::optional<std::string_view> found;
  std::size_t start = 0;
  while (start <= lower_word.size()) {
    const std::size_t end = std::min(lower_word.find('/', start), lower_word.size());
    component.assign(lower_word.substr(start, end - start));
    const bool last = end == lower_word.size();
    if (!component.empty()) {
      const auto name = protected_name_of_token(component);
      const bool is_directory = name && std::ranges::find(kProtectedDirectories, *name) != kProtectedDirectories.end();
      if (name && (directories ? is_directory : (!is_directory && last))) found = name;
      if (found) return found;
    }
    start = end + 1;
  }
  return std::nullopt;
}

// Whether the command, as it would run, deletes what its arguments name.
bool deletes_its_arguments(const tools::RunnableCommand& run) {
  const std::string program = lowered(run.words[0]);
  if (program == "rm" || program == "rmdir" || program == "unlink" || program == "shred") return true;
  if (program == "find") return std::ranges::find(run.words, "-delete") != run.words.end();
  if (program != "git") return false;
  for (std::size_t i = 1; i < run.words.size(); ++i) {
    const std::string& word = run.words[i];
    if (word == "-C" || word == "-c") {
      ++i;
    } else if (!word.starts_with("-")) {
      return word == "clean";
    }
  }
  return false;
}

// Deletion judged on what each simple command would run, so `sudo rm -rf .git`, `A=1 rm ...`
// and `find . -name .git -delete` are refused like a plain `rm -rf .git`.
std::optional<std::string> deletion_message(std::span<const tools::RunnableCommand> runnable) {
  for (const tools::RunnableCommand& run : runnable) {
    if (!deletes_its_arguments(run)) continue;
    for (const bool directories : {true, false}) {
      for (std::size_t i = 1; i < run.words.size(); ++i) {
        if (auto name = protected_name_of_path_word(lowered(run.words[i]), directories)) {
          if (directories) return fmt::format("Deleting protected path '{}' is not allowed", *name);
          return fmt::format("Deleting protected file '{}' is not allowed", *name);
        }
      }
    }
  }
  return std::nullopt;
}

// The shell guard on the command lower-cased, the analyser's keys of the command itself and
// what the command would run.
std::optional<std::string> shell_guard_message(const std::string& lower,
                                               const std::optional<std::vector<std::string>>& keys,
                                               std::span<const tools::RunnableCommand> runnable) {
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
  } else if (contains(lower, "rm")) {
    if (auto dir = first_contained(lower, kProtectedDirectories)) {
      return fmt::format("Command appears to delete protected path '{}'", *dir);
    }
    if (auto file = first_contained(lower, kProtectedFiles)) {
      return fmt::format("Command appears to delete protected file '{}'", *file);
    }
  }
  return deletion_message(runnable);
}

ApprovalAsk ask_once(std::string reason) { return ApprovalAsk{std::move(reason), false}; }

// Steps that decide before any mode or memory: deny rules, the fixed guards, ask rules.
std::optional<ApprovalDecision> check_rules_and_guards(const CallFacts& facts, const ApprovalContext& context,
                                                       const std::optional<PathVerdict>& path) {
  const std::string_view tool = facts.tool_name;
  if (const auto* rule = first_match(context.rules.deny, facts, false)) {
    return ApprovalDeny{rule->reason.value_or("Denied by rule.")};
  }
  if (facts.path.unreadable() || facts.command.unreadable() || facts.host.unreadable()) {
    return ask_once(std::string(kUnreadableReason));
  }
  if (path && path->protected_form && !path->memory) {
    return ApprovalAsk{fmt::format("Protected path: {}", *path->protected_form), false, true};
  }
  if (tool == tools::builtin::kShell && facts.command.found()) {
    const std::string lower_command = lowered(facts.command.value);
    if (auto message = shell_guard_message(lower_command, facts.shell_keys, facts.runnable)) return ApprovalDeny{std::move(*message)};
    if (auto name = protected_word_in_command(lower_command)) {
      return ask_once(fmt::format("Protected path in command: {}", *name));
    }
  }
  if (const auto* rule = first_match(context.rules.ask, facts, false)) return ApprovalAsk{rule->reason, true};
  return std::nullopt;
}

bool remembered(const CallFacts& facts, const SessionApprovals* memory) {
  if (memory == nullptr) return false;
  const std::string_view tool = facts.tool_name;
  if (tool == tools::builtin::kShell) {
    const auto* keys = shell_memory_keys(facts);
    if (keys == nullptr) return false;
    return std::ranges::all_of(*keys, [&](const std::string& key) {
      return session_approval_contains(*memory, "shell:" + key);
    });
  }
  if (tool == tools::builtin::kFetchUrl) return facts.host.found() && session_approval_contains(*memory, "fetch_url:" + facts.host.value);
  return session_approval_contains(*memory, tool);
}

// Only called for a tool that needs approval. Auto-edit lets the file edits through and nothing
// else: a server the user asked to confirm is asked about in both modes that ask.
ApprovalDecision mode_default(const CallFacts& facts, config::ApprovalMode mode) {
  const std::string_view tool = facts.tool_name;
  if (tool == tools::builtin::kShell) return ApprovalAsk{std::nullopt, shell_memory_keys(facts) != nullptr};
  if (mode == config::ApprovalMode::AutoEdit && facts.lookup.file_tool()) return ApprovalAllow{};
  return ApprovalAsk{std::nullopt, true};
}

ApprovalDecision judge(const CallFacts& facts, const ApprovalContext& context) {
  const bool file_tool = facts.lookup.file_tool();
  std::optional<PathVerdict> path;
  if (facts.path_forms) path = judge_path(*facts.path_forms, context.workspace_root, file_tool);

  if (auto decided = check_rules_and_guards(facts, context, path)) return std::move(*decided);
  // A new memory file counts like an existing one: the exemption already needs its real parent
  // inside the real memory directory.
  if (file_tool && path && path->memory) return ApprovalAllow{};
  if (!facts.lookup.needs_approval()) return ApprovalAllow{};
  if (context.approval_mode == config::ApprovalMode::FullAuto) return ApprovalAllow{};
  if (first_match(context.rules.allow, facts, true) != nullptr) return ApprovalAllow{};
  if (remembered(facts, context.session_approvals)) return ApprovalAllow{};
  return mode_default(facts, context.approval_mode);
}

}  // namespace

// The keys are those `remembered` looks up, so an answer covers exactly the calls it names.
AlwaysScope always_scope(const CallFacts& facts) {
  const std::string& tool = facts.tool_name;
  std::string label = facts.lookup.label(tool);
  if (facts.path.unreadable() || facts.command.unreadable() || facts.host.unreadable()) return {{}, std::move(label)};
  if (tool == tools::builtin::kShell) {
    const auto* keys = shell_memory_keys(facts);
    if (keys == nullptr) return {{}, std::move(label)};
    AlwaysScope scope{{}, fmt::format("{}", fmt::join(*keys, ", "))};
    for (const std::string& key : *keys) scope.keys.push_back("shell:" + key);
    return scope;
  }
  if (tool == tools::builtin::kFetchUrl) {
    if (!facts.host.found()) return {{}, std::move(label)};
    return {{"fetch_url:" + facts.host.value}, facts.host.value};
  }
  return {{tool}, std::move(label)};
}

bool is_protected_path(std::string_view relative_path) { return tools::is_protected_path(relative_path); }

bool is_memory_path(std::string_view relative_path) { return tools::is_memory_path(relative_path); }

std::optional<std::string> check_shell_protected_paths(std::string_view command) {
  return shell_guard_message(lowered(command), tools::analyze_shell_command(command), tools::runnable_commands(command));
}

ApprovalDecision check_approval(const CallFacts& facts, const ApprovalContext& context) {
  ApprovalDecision decision = judge(facts, context);
  if (auto* ask = std::get_if<ApprovalAsk>(&decision)) ask->always = always_scope(facts);
  return decision;
}

void remember_always_approval(SessionApprovals& approvals, const AlwaysScope& scope) {
  for (const std::string& key : scope.keys) remember_session_approval(approvals, key);
}

}  // namespace zarn::core::agent
