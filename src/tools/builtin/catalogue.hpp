#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

// What the rest of the system knows of each built-in tool, in one place: its name, the argument
// a permission rule reads, whether it is a file tool, whether it reports progress lines, whether
// its result lines are previewed, how pruning keys its calls, which arguments carry file content,
// whether a replay boxes its output, whether its arguments may repeat a member, and the one-line
// call summary a front end shows; also how MCP tools and the Gemini search are named. Nothing
// outside this folder spells a built-in tool's name.
//
//   if (const ToolFacts* facts = builtin_tool_facts(call.name); facts && facts->file_tool) ...
//   print(label + "(" + tool_call_summary(call.name, call.arguments) + ")");
namespace zarn::tools::builtin {

inline constexpr std::string_view kReadFile = "read_file";
inline constexpr std::string_view kWriteFile = "write_file";
inline constexpr std::string_view kEditFile = "edit_file";
inline constexpr std::string_view kGlob = "glob";
inline constexpr std::string_view kGrep = "grep";
inline constexpr std::string_view kShell = "shell";
inline constexpr std::string_view kFetchUrl = "fetch_url";
inline constexpr std::string_view kActivateSkill = "activate_skill";
// The engine's own tool; it is built in core but named here with the others.
inline constexpr std::string_view kRunAgent = "run_agent";

// An MCP tool's model-facing name is this prefix, the server's name, "_" and the tool's name.
inline constexpr std::string_view kMcpToolPrefix = "mcp__";

// What a permission rule's pattern is matched against.
enum class RuleArgument {
  None,     // the pattern is ignored: a rule applies to every call
  Path,     // a path glob over the workspace-relative path
  Command,  // a shell wildcard over each simple command
  Host,     // a domain over the host the URL reaches
};

// How pruning tells which earlier call a later one supersedes.
enum class PruneKind { None, Read, Write, Search };

struct ToolFacts {
  std::string_view name;
  RuleArgument rule_argument = RuleArgument::None;
  // The argument the rules and the protected-path guard read, empty when none. For grep and
  // glob it is the search path, which the guard reads but a rule pattern does not.
  std::string_view guarded_field;
  bool file_tool = false;        // read_file, write_file, edit_file
  bool progress = false;         // relays progress lines while it runs
  bool preview = false;          // its result's lines are shown as they come back
  PruneKind prune = PruneKind::None;
  // Arguments holding a file's text, too long for a one-line summary of the call.
  std::span<const std::string_view> content_arguments;
  bool output_box = false;  // a replayed result shows its output in a ruled box
  // Its arguments are read as a fixed record, which a member given twice makes ambiguous.
  bool unique_members = false;
};

// Every built-in tool, run_agent included, in the order the settings validation lists them.
std::span<const ToolFacts> builtin_tool_facts();
// The facts of the named tool, or nullptr for any other name (MCP tools, unknown names).
const ToolFacts* builtin_tool_facts(std::string_view name);

bool is_mcp_tool_name(std::string_view name);
bool is_file_tool(std::string_view name);
// MCP tools preview their results too.
bool previews_result(std::string_view name);
// The same with the name's entry looked up already: builtin_tool_facts(name).
bool previews_result(std::string_view name, const ToolFacts* facts);
// MCP tools' output is boxed too.
bool shows_output_box(std::string_view name);
// Whether `argument` of the named tool carries file content (edit_file's old and new text,
// write_file's content).
bool is_content_argument(std::string_view tool_name, std::string_view argument);

// The short text shown after the tool's label when a call starts: the command, path or pattern
// it works on, or the arguments cut to 60 characters.
std::string tool_call_summary(std::string_view tool_name, std::string_view arguments);

}  // namespace zarn::tools::builtin
