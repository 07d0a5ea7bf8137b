/*
 * Carries out parsed slash commands by printing a block to the transcript, changing the App, or
 * handing over to the session and memory commands. handle_slash_command() is the way in: it first
 * refuses commands that may not run while agents work, then switches on the kind. Most block
 * builders only read state and return styled lines, which the dispatcher pushes; the MCP and
 * skills builders push for themselves, because they may end in a one-line notice instead of a
 * block. The two formatters near the end turn token and byte counts into readable text.
 */
#include "tui/app/slash_commands.hpp"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "tui/app/custom_command_list.hpp"
#include "tui/app/memory_commands.hpp"
#include "tui/app/session_commands.hpp"
#include "tools/builtin/catalogue.hpp"
#include "tools/mcp/tool_names.hpp"
#include "tui/render/styled_line.hpp"

namespace zarn::tui::app {
namespace {

using render::Modifiers;
using render::StyledLine;
using render::TermColor;
using render::TextStyle;
using render::fg;
using Lines = std::vector<StyledLine>;

TextStyle bold(TermColor color) { return fg(color).add(Modifiers::BOLD); }

StyledLine heading(std::string text) { return StyledLine{}.push(std::move(text), bold(TermColor::White)); }

// Turns backslashes into forward slashes so that paths look alike on each platform. The result is
// for display here and should not be used to open a file.
std::string slashed(const std::filesystem::path& path) {
  std::string text = path.string();
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

TermColor agent_color(const config::AgentConfig& agent) { return render::parse_agent_color(agent.color); }

// Walks the configured agents, not the running ones, so an agent that failed to start still gets
// its row. Sub-agents follow in a section of their own, without token counts.
Lines agents_block(const App& app) {
  Lines lines{heading("Agents:")};
  const auto& usage = app.meeting->usage_by_agent();
  std::uint32_t sum = 0;
  for (const config::AgentConfig& agent : app.config.agents) {
    const auto found = usage.find(agent.name);
    // Usage is keyed by agent name, and an agent with no entry yet counts as zero, which prints "0
    // tokens" without the in and out split.
    const std::uint32_t in = found == usage.end() ? 0 : found->second.prompt_tokens;
    const std::uint32_t out = found == usage.end() ? 0 : found->second.completion_tokens;
    const std::uint32_t total = in + out;
    sum += total;
    lines.push_back(StyledLine{}
                        .push("  ")
                        .push("[" + agent.name + "]", bold(agent_color(agent)))
                        .push(fmt::format("  {:16} {}/{}", agent.display_name, agent.provider, agent.model))
                        .push(total > 0 ? fmt::format("  {} tokens ({} in / {} out)", format_thousands(total),
                                                      format_thousands(in), format_thousands(out))
                                        : "  0 tokens",
                              fg(TermColor::DarkGray)));
  }
  // The total adds up the rows above it, so usage recorded under a name that is not in the
  // configuration is not part of it. With nothing spent, rule and total are both left out.
  if (sum > 0) {
    std::string rule = "  ";
    // The dash is several bytes long in UTF-8, so the rule is built by appending strings; the fill
    // constructor of std::string repeats a single char only.
    for (int i = 0; i < 50; ++i) rule += "─";
    lines.push_back(StyledLine{}.push(std::move(rule), fg(TermColor::DarkGray)));
    lines.push_back(StyledLine{}.push(fmt::format("  Total: {} tokens", format_thousands(sum)), fg(TermColor::DarkGray)));
  }
  if (!app.agents().sub_agents.empty()) {
    lines.emplace_back();
    lines.push_back(heading("Sub-Agents:"));
    for (const auto& definition : app.agents().sub_agents) {
      lines.push_back(StyledLine{}
                          .push("  ")
                          .push("[" + definition.name + "]", bold(TermColor::Cyan))
                          .push("  " + definition.description));
      lines.push_back(StyledLine{}.push("         " + slashed(definition.path), fg(TermColor::DarkGray)));
    }
  }
  return lines;
}

// Pushes its own output because there are three outcomes: no MCP set-up at all, a set-up in which
// no server is connected, or the list of servers with their tools.
void mcp_block(App& app) {
  const auto& mcp = app.meeting->set_up().mcp;
  if (!mcp) return push_warning_notice(app.transcript, "No MCP servers configured");
  if (mcp->servers.empty()) return push_warning_notice(app.transcript, "No MCP servers connected");
  Lines lines{heading("MCP Servers:")};
  // What the agents can call: a tool whose name another tool took first was never registered.
  const auto names = tools::mcp::mcp_tool_names(mcp->servers);
  // The name table is indexed like the servers and their tools, names[s][t] belonging to
  // servers[s].tools[t], so both loops must keep the order of the list it was built from.
  for (std::size_t s = 0; s < mcp->servers.size(); ++s) {
    const auto& server = mcp->servers[s];
    // Tools whose name was already taken are subtracted from the count: a server with five tools,
    // one of them taken, reads "4 tool(s), 1 skipped".
    const auto skipped = static_cast<std::size_t>(
        std::ranges::count_if(names[s], [](const tools::mcp::McpToolName& name) { return name.taken_by.has_value(); }));
    StyledLine header = StyledLine{}
                            .push("  ")
                            .push("[" + server.name + "]", bold(TermColor::Cyan))
                            .push(fmt::format("  {} tool(s)", server.tools.size() - skipped));
    if (skipped > 0) header.push(fmt::format(", {} skipped", skipped), fg(TermColor::Yellow));
    lines.push_back(std::move(header));
    for (std::size_t t = 0; t < server.tools.size(); ++t) {
      StyledLine line = StyledLine{}.push("    ").push(server.tools[t].name, fg(TermColor::DarkGray));
      // A skipped tool stays in the list under its own name, with the clashing name and its
      // present holder beside it, so the user can see why agents cannot call it.
      if (const auto& taken_by = names[s][t].taken_by) {
        line.push(fmt::format("  skipped: {} is already {}", names[s][t].llm_name, *taken_by), fg(TermColor::Yellow));
      }
      lines.push_back(std::move(line));
    }
  }
  push_transcript_block(app.transcript, std::move(lines));
}

void skills_block(App& app) {
  // The switch is tested before the list, so a disabled feature is reported as disabled and not as
  // having no skills.
  if (!app.config.skills.enabled) return push_warning_notice(app.transcript, "Skills feature is disabled");
  if (app.agents().skills.empty()) return push_warning_notice(app.transcript, "No skills available");
  Lines lines{heading(fmt::format("Skills ({}):", app.agents().skills.size()))};
  for (const auto& skill : app.agents().skills) {
    lines.push_back(StyledLine{}.push("  ").push("[" + skill.name + "]", bold(TermColor::Cyan)).push("  " + skill.description));
    lines.push_back(StyledLine{}.push("    " + slashed(skill.location), fg(TermColor::DarkGray)));
  }
  push_transcript_block(app.transcript, std::move(lines));
}

// Appends one agent's section to the caller's lines: a header with the tool count, then a row for
// each tool. An agent that is configured but not running gets only the header, marked unavailable.
void agent_tools(const App& app, const config::AgentConfig& agent, Lines& lines) {
  StyledLine header = StyledLine{}.push("  ").push("[" + agent.name + "]", bold(agent_color(agent)));
  const auto running = app.agents().agents.find(agent.name);
  if (running == app.agents().agents.end()) {
    lines.push_back(header.push(fmt::format("  {} ─── ", agent.display_name)).push("unavailable", fg(TermColor::Red)));
    return;
  }
  // MCP tools are /mcp's to show.
  std::vector<const tools::ToolDefinition*> listed;
  // The tool set may be null; the agent then shows no tools of this kind, but can still have web
  // search. The collected pointers refer into the tool set and are used only within this call.
  if (running->second.tool_set) {
    for (const auto& definition : running->second.tool_set->definitions) {
      if (!tools::builtin::is_mcp_tool_name(definition.name)) listed.push_back(&definition);
    }
  }
  // Web search is switched on in the agent's configuration and counted on top of the listed
  // definitions: three listed tools plus web search give "4 tool(s)". Its row is written by hand
  // below, so count and row must depend on the same flag.
  const std::size_t count = listed.size() + (agent.enable_web_search ? 1 : 0);
  lines.push_back(header.push(fmt::format("  {} ─── {}", agent.display_name,
                                          count == 0 ? std::string("no tool(s)") : fmt::format("{} tool(s)", count))));
  for (const tools::ToolDefinition* definition : listed) {
    lines.push_back(StyledLine{}
                        .push(fmt::format("    {:16}", definition->name), fg(TermColor::Cyan))
                        .push(definition->description, fg(TermColor::DarkGray)));
  }
  if (agent.enable_web_search) {
    lines.push_back(StyledLine{}
                        .push(fmt::format("    {:16}", "web_search"), fg(TermColor::Cyan))
                        .push("Provider-native web search", fg(TermColor::DarkGray)));
  }
}

Lines tools_block(const App& app) {
  Lines lines{heading("Tools:")};
  for (std::size_t i = 0; i < app.config.agents.size(); ++i) {
    // The empty line goes between agents only, not before the first, and none is added after the
    // last because push_transcript_block() closes the block with one.
    if (i > 0) lines.emplace_back();
    agent_tools(app, app.config.agents[i], lines);
  }
  return lines;
}

// The process's resident memory and thread count, as /proc tells them.
std::optional<std::uint64_t> resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0;
  std::uint64_t resident = 0;
  // The first two fields of statm are the total and the resident size, both in pages; the total is
  // read only to get past it. Where the file does not exist, the read fails and the caller shows
  // "N/A".
  if (!(statm >> size >> resident)) return std::nullopt;
  const long page = ::sysconf(_SC_PAGESIZE);
  // Pages times page size gives bytes: 2,560 pages of 4,096 bytes are 10,485,760 bytes, shown as
  // "10.00 MB". sysconf() returns -1 on failure, which must not be multiplied in as a huge
  // unsigned number.
  return page > 0 ? std::optional(resident * static_cast<std::uint64_t>(page)) : std::nullopt;
}

std::optional<std::uint64_t> thread_count() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Threads:")) {
      try {
        // Skips the eight characters of "Threads:"; stoull() then passes over the whitespace
        // before the number, so "Threads:\t12" gives 12. It throws when there is no number or the
        // number is too large, and both cases count as unknown.
        return std::stoull(line.substr(8));
      } catch (const std::exception&) {
        return std::nullopt;
      }
    }
  }
  return std::nullopt;
}

// The two readings fail independently, so one can show "N/A" while the other has a value.
Lines stats_block() {
  const auto memory = resident_bytes();
  const auto threads = thread_count();
  return {heading("Process Stats:"),
          StyledLine{}.push("  Memory    ", fg(TermColor::Cyan)).push(memory ? memory_text(*memory) : "N/A", fg(TermColor::White)),
          StyledLine{}
              .push("  Threads   ", fg(TermColor::Cyan))
              .push(threads ? std::to_string(*threads) : "N/A", fg(TermColor::White))};
}

// Pads the name to 12 columns so that descriptions line up. "Shift+Enter", with 11 characters,
// keeps one space before its description.
StyledLine command_row(std::string_view name, std::string_view description) {
  return StyledLine{}
      .push(fmt::format("  {:12}", name), fg(TermColor::Cyan))
      .push(std::string(description), fg(TermColor::DarkGray));
}

// Built-in rows come from the shared command table, so a command added there appears here without
// a change. The heading for custom commands is printed only if there are some.
Lines help_block(const App& app) {
  Lines lines{heading("Available commands:")};
  for (const core::BuiltinCommand& command : core::kBuiltinCommands) lines.push_back(command_row(command.word, command.description));
  const std::vector<render::PopupItem> custom = listed_custom_commands(app);
  if (!custom.empty()) lines.push_back(heading("Custom commands:"));
  for (const render::PopupItem& command : custom) lines.push_back(command_row(command.name, command.description));
  // Many terminals send Shift+Enter as a bare Enter, which sends the message.
  lines.push_back(heading("Keys:"));
  lines.push_back(command_row("Alt+Enter", "Line break in every terminal, as Ctrl+J"));
  lines.push_back(command_row("Shift+Enter", "Line break where the terminal tells it from Enter, else it sends"));
  return lines;
}

}  // namespace

std::string format_thousands(std::uint32_t value) {
  const std::string digits = std::to_string(value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the number of digits still to come is a multiple of three: for 1234567
    // that is at index 1 (six left) and index 4 (three left), giving "1,234,567". The test for i >
    // 0 keeps 123456 from starting with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Picks the unit by comparing whole bytes, each bound being one byte below the next unit: 1023 is
// "1023 B", 1024 is "1.00 KB", 1536 is "1.50 KB" and 1,048,576 is "1.00 MB".
std::string memory_text(std::uint64_t bytes) {
  const auto size = static_cast<double>(bytes);
  if (bytes <= 1023) return fmt::format("{} B", bytes);
  if (bytes <= 1'048'575) return fmt::format("{:.2f} KB", size / 1024.0);
  if (bytes <= 1'073'741'823) return fmt::format("{:.2f} MB", size / 1'048'576.0);
  return fmt::format("{:.2f} GB", size / 1'073'741'824.0);
}

void handle_slash_command(App& app, const core::SlashCommand& command, std::string_view text) {
  using Kind = core::SlashCommand::Kind;
  // Without a space find() returns npos and the whole text is the word, so "/clear" and a command
  // with arguments are both named correctly in the refusal below.
  const std::string_view word = text.substr(0, text.find(' '));
  const auto builtin = core::builtin_command(command.kind);
  // Checked once ahead of the switch, so the cases need no busy test of their own; whether a
  // command is refused is decided by its entry in the command table. A kind without an entry
  // passes through to the switch.
  if (app.busy() && builtin && builtin->refused_while_working) {
    push_error_notice(app.transcript, fmt::format("Cannot run {} while agents are working — press Esc first", word));
    return;
  }
  // There is no default label, so a compiler that warns about unhandled enumerators will point
  // here when a kind is added without a case.
  switch (command.kind) {
    case Kind::NotBuiltin:
      push_error_notice(app.transcript, fmt::format("Unknown command: {}", text));
      return;
    case Kind::Exit:
      // The loop leaves the meeting on its way out: a running answer is kept and saved.
      app.should_quit = true;
      return;
    case Kind::Agents:
      push_transcript_block(app.transcript, agents_block(app));
      return;
    case Kind::Mcp:
      mcp_block(app);
      return;
    case Kind::Skills:
      skills_block(app);
      return;
    case Kind::Tools:
      push_transcript_block(app.transcript, tools_block(app));
      return;
    case Kind::Stats:
      push_transcript_block(app.transcript, stats_block());
      return;
    case Kind::Help:
      push_transcript_block(app.transcript, help_block(app));
      return;
    // From here on the commands act on the session or its memory, and the work is done by
    // functions declared in the session and memory command headers; only the parsed arguments are
    // passed along.
    case Kind::Clear:
      clear_session(app);
      return;
    case Kind::Compact:
      request_compaction(app, command.argument);
      return;
    case Kind::Dream:
      start_dream(app, command.agent, command.scope);
      return;
    case Kind::Resume:
      open_session_picker(app);
      return;
    case Kind::Rewind:
      open_rewind_picker(app);
      return;
  }
}

}  // namespace zarn::tui::app
