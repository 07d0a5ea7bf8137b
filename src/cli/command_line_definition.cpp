/*
 * Holds the command tree of zarn as static data and renders help text from it. build_cli_command
 * builds the tree once, on its first call, and find_command walks it by name from the top.
 * render_help does no lookup of its own: the caller passes the node together with the path that
 * led to it, and the two must match. The nodes hold string views into literals, so the tree and
 * the pointers into it stay valid until the program ends.
 */
#include "cli/command_line_definition.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace zarn::cli {
namespace {

// A command without options or subcommands of its own; the help row is added when the help is
// rendered.
CommandDefinition leaf(std::string_view name, std::string_view about) {
  return CommandDefinition{name, about, {}, {}, false, false};
}

CommandDefinition config_command() {
  // Each of the two options names the other in its last field, so the conflict is declared from
  // both sides and does not depend on which one is given first.
  CommandDefinition init{"init",
                   "Interactive configuration initialization",
                   {
                       {0, "user", "", false, "Initialize only user-level config (~/.zarn/settings.toml)", "",
                        "project"},
                       {0, "project", "", false, "Initialize only project-level config (.zarn/settings.toml)", "",
                        "user"},
                   },
                   {},
                   false,
                   false};
  CommandDefinition add{"add",
                  "Add a provider or agent",
                  {},
                  {leaf("provider", "Add a provider to user config"), leaf("agent", "Add an agent to project config")},
                  true,
                  false};
  CommandDefinition del{"del",
                  "Delete a provider or agent",
                  {},
                  {leaf("provider", "Delete a provider from user config"),
                   leaf("agent", "Delete an agent from project config")},
                  true,
                  false};
  CommandDefinition list{"list",
                   "List providers or agents",
                   {},
                   {leaf("providers", "List configured providers"), leaf("agents", "List configured agents")},
                   true,
                   false};
  // The order of the subcommands here is the order of their rows in the help. needs_subcommand is
  // true, so the usage line shows COMMAND without brackets.
  return CommandDefinition{"config",
                     "Configuration management",
                     {},
                     {std::move(init), std::move(add), std::move(del), std::move(list),
                      leaf("doctor", "Diagnose configuration completeness"),
                      leaf("help", "Print the full configuration manual")},
                     true,
                     false};
}

// The tree has two commands named help: this one takes a command path and prints generated help,
// while the one below config is a plain leaf with a manual of its own.
CommandDefinition top_command() {
  CommandDefinition help = leaf("help", "Print the help of zarn or of the given subcommand");
  help.takes_command_path = true;
  return CommandDefinition{kProgramName,
                     "Multi-Agent Meeting CLI",
                     {
                         {'c', "config", "PATH", false, "Path to config file", "", ""},
                         {'a', "agents", "NAMES", false, "Agents to enable (comma-separated, overrides config)", "", ""},
                         {0, "approval-mode", "MODE", false, "Tool approval mode (suggest, auto-edit, full-auto)", "", ""},
                         {0, "resume", "ID", true, "Resume a session (optionally by ID)", "", ""},
                         {'p', "prompt", "PROMPT", false, "Run a single prompt non-interactively and exit", "", ""},
                         {0, "format", "FORMAT", false, "Output format for prompt mode (text, json)", "text", ""},
                         {'v', "verbose", "", false, "Enable verbose output", "", ""},
                     },
                     {config_command(), std::move(help)},
                     false,
                     false};
}

// Options without a short name get four spaces, the width of "-c, ", so that the long names line
// up. 'c' with PATH gives "-c, --config PATH"; resume, whose value is optional, gives "--resume
// [ID]" after the four spaces.
std::string option_label(const OptionDefinition& option) {
  std::string label = option.short_name != 0 ? fmt::format("-{}, ", option.short_name) : std::string(4, ' ');
  label += fmt::format("--{}", option.long_name);
  if (!option.value_name.empty()) {
    label += option.value_optional ? fmt::format(" [{}]", option.value_name) : fmt::format(" {}", option.value_name);
  }
  return label;
}

struct HelpRow {
  std::string label;
  std::string text;
};

// Works in two passes: the first finds the widest label, the second pads each label to it. For the
// top options the widest is the approval-mode label with 4 + 15 + 1 + 4 = 24 characters, so the 17
// characters of "-c, --config PATH" get 7 spaces of padding and 2 of gap. Without rows the heading
// is left out too.
void append_section(std::string& out, std::string_view heading, const std::vector<HelpRow>& rows) {
  if (rows.empty()) return;
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.label.size());
  out += fmt::format("\n{}:\n", heading);
  // The inner braces take the width from the argument after the label. Width is counted in bytes,
  // which equals columns as long as the labels are ASCII.
  for (const auto& row : rows) out += fmt::format("  {:<{}}  {}\n", row.label, width, row.text);
}

}  // namespace

const CommandDefinition& build_cli_command() {
  static const CommandDefinition command = top_command();
  return command;
}

// An empty path gives the top command. Names must match exactly, and one unknown word ends the
// walk with nullptr.
const CommandDefinition* find_command(std::span<const std::string> path) {
  const CommandDefinition* current = &build_cli_command();
  for (const auto& name : path) {
    const auto& subs = current->subcommands;
    const auto found =
        std::find_if(subs.begin(), subs.end(), [&](const CommandDefinition& sub) { return sub.name == name; });
    if (found == subs.end()) return nullptr;
    // Pointing into the vector works because the tree is const once built, so its elements do not
    // move.
    current = &*found;
  }
  return current;
}

// The usage line is put together from the node's flags: the path {"config", "add"} gives "zarn
// config add [OPTIONS] COMMAND", and the empty path gives "zarn [OPTIONS] [COMMAND]".
std::string render_help(const CommandDefinition& command, std::span<const std::string> path) {
  const bool top = path.empty();
  std::string usage{kProgramName};
  for (const auto& name : path) usage += " " + name;
  usage += " [OPTIONS]";
  if (command.takes_command_path) usage += " [COMMAND]...";
  if (!command.subcommands.empty()) usage += command.needs_subcommand ? " COMMAND" : " [COMMAND]";

  std::string out = fmt::format("{}\n\nUsage: {}\n", command.about, usage);

  std::vector<HelpRow> commands;
  for (const auto& sub : command.subcommands) commands.push_back({std::string(sub.name), std::string(sub.about)});
  append_section(out, "Commands", commands);

  std::vector<HelpRow> options;
  for (const auto& option : command.options) {
    std::string text{option.help};
    if (!option.default_value.empty()) text += fmt::format(" [default: {}]", option.default_value);
    options.push_back({option_label(option), std::move(text)});
  }
  // Added for each command, so the Options section is never empty. The version row belongs to the
  // top alone, as subcommands reject that flag.
  options.push_back({"-h, --help", "Print help"});
  if (top) options.push_back({"-V, --version", "Print version"});
  append_section(out, "Options", options);
  return out;
}

}  // namespace zarn::cli
