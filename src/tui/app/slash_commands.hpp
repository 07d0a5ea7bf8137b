#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/slash_command.hpp"
#include "tui/app/state.hpp"
#include "tui/app/transcript.hpp"

// The built-in "/" commands of the terminal session: listings of the agents and their token
// usage, the MCP servers, skills, tools, process figures and the commands themselves, written
// into the transcript as blocks; /exit and /quit end the session.
//
//   handle_slash_command(app, core::parse_slash_command(line), line);
namespace zarn::tui::app {

struct BuiltinCommand {
  std::string_view name;
  std::string_view description;
};

// In the order /help lists them; the aliases /new and /quit have no row.
inline constexpr std::array<BuiltinCommand, 12> kBuiltinCommands{{
    {"/clear", "Clear the screen (/new)"},
    {"/resume", "Resume a previous session"},
    {"/agents", "List agents and token usage"},
    {"/compact", "Compact session context"},
    {"/dream", "Consolidate memory (/dream <scope> @<agent>)"},
    {"/mcp", "List MCP servers and tools"},
    {"/skills", "List available skills"},
    {"/tools", "List available tools per agent"},
    {"/stats", "Show process stats (memory, threads)"},
    {"/help", "Show available commands"},
    {"/rewind", "Rewind to a previous message"},
    {"/exit", "Exit the program (/quit)"},
}};

// `text` is the whole trimmed line. Every outcome is a transcript line.
void handle_slash_command(App& app, const core::SlashCommand& command, std::string_view text);

// "4,294,967,295".
std::string format_thousands(std::uint32_t value);
// "1023 B", "1.00 KB", "1024.00 KB", "1.00 MB", "1.00 GB".
std::string memory_text(std::uint64_t bytes);

}  // namespace zarn::tui::app
