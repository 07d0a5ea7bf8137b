#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "config/records.hpp"
#include "tools/shell_words.hpp"

namespace zarn::tools {
class Tool;
struct ToolSet;
}  // namespace zarn::tools
namespace zarn::tools::builtin {
struct ToolFacts;
}  // namespace zarn::tools::builtin

// Whether one permission rule applies to one tool call. Pattern kinds by tool: a path glob over
// the workspace-relative path for read_file, edit_file and write_file; a shell wildcard over each
// simple command for shell; a domain for the host of fetch_url; any other tool ignores the pattern.
//
//   CallFacts facts = read_call_facts(call.name, call.arguments, workspace_root);
//   for (const auto& rule : deny_rules)
//     if (rule_matches(facts, rule, /*for_allow=*/false)) return deny(rule);
//
// Arguments are read as the tool will read them (an object, or an array in field order). When
// a file, shell or fetch call's argument cannot be read, pattern deny and ask rules match it and
// pattern allow rules do not.
namespace zarn::core::agent {

// A call argument as the tool would decode it.
struct CallArgument {
  enum class State { Absent, Found, Unreadable };
  State state = State::Absent;
  std::string value;

  bool found() const { return state == State::Found; }
  bool unreadable() const { return state == State::Unreadable; }
};

// A tool path seen two ways. `lexical`: made absolute against the root, "." and ".." removed
// textually, then relative to the root (a path outside keeps its components without the leading
// "/"). `real`: the longest existing prefix of the absolute path with its links resolved,
// relative to the real root; none when it cannot be resolved.
struct PathForms {
  std::string lexical;
  std::optional<std::string> real;
  std::string real_absolute;  // empty when `real` is none
};

// What the engine knows of a called tool's name, looked up once per call: its catalogue entry
// and the tool of the calling agent's set.
struct ToolLookup {
  const tools::builtin::ToolFacts* catalogue = nullptr;  // null: an MCP or unknown tool
  const tools::Tool* tool = nullptr;                      // null: no set, or none of that name

  bool file_tool() const;
  bool needs_approval() const;
  // The tool's label, else the name itself.
  std::string label(std::string_view name) const;
};
ToolLookup look_up_tool(std::string_view tool_name, const tools::ToolSet* tools);

// Everything the rules and guards read of one call, decoded once.
struct CallFacts {
  std::string tool_name;
  ToolLookup lookup;
  CallArgument path;     // file tools: file_path; grep and glob: path
  CallArgument command;  // shell
  CallArgument host;     // fetch_url: the host the fetch would reach
  std::optional<PathForms> path_forms;                  // when `path` was found
  std::optional<std::vector<std::string>> shell_keys;   // analyze_shell_command of `command`
  std::vector<std::string> shell_segments;              // its simple commands, trimmed, none empty
  // What the command would start, read through quoting and wrappers; deny and ask rules and the
  // deletion guard test these as well, so `"touch" p` and `env touch p` are caught as `touch p`.
  std::vector<tools::RunnableCommand> runnable;
  std::vector<std::string> runnable_texts;              // each of `runnable` as one line
  std::vector<std::string> loose_words;                 // loose_command_words, when not analysable
};

CallFacts read_call_facts(std::string_view tool_name, std::string_view arguments_json,
                          std::string_view workspace_root, const tools::ToolSet* tools = nullptr);
// The arguments already parsed; null when they are not one JSON value. The tool is looked up in
// `tools`, when given.
CallFacts read_call_facts(std::string_view tool_name, const nlohmann::json* arguments,
                          std::string_view workspace_root, const tools::ToolSet* tools = nullptr);

bool rule_matches(const CallFacts& facts, const config::PermissionRule& rule, bool for_allow);
bool rule_matches(std::string_view tool_name, std::string_view arguments_json, const config::PermissionRule& rule,
                  std::string_view workspace_root, bool for_allow);

bool is_file_tool(std::string_view tool_name);

// The root made absolute against the working directory when it is relative.
std::string absolute_workspace_root(std::string_view workspace_root);

PathForms tool_path_forms(std::string_view path, std::string_view workspace_root);

// Segments split at "/" ("\" counts as "/"); `*` matches within one segment, a whole `**`
// segment any number of segments. Case-sensitive; linear in the path for each pattern segment.
bool glob_path_matches(std::string_view pattern, std::string_view path);
bool glob_match(std::span<const std::string_view> pattern, std::span<const std::string_view> path);

// Equal, or a sub-domain of the pattern; letter case ignored, no wildcards.
bool domain_matches(std::string_view pattern, std::string_view host);

}  // namespace zarn::core::agent
