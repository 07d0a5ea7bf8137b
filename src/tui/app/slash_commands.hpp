#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/slash_command.hpp"
#include "tui/app/app.hpp"
#include "tui/app/widgets/transcript.hpp"

// The built-in "/" commands of the terminal session: listings of the agents and their token
// usage, the MCP servers, skills, tools, process figures and the commands themselves, written
// into the transcript as blocks; /exit and /quit end the session.
//
//   handle_slash_command(app, core::parse_slash_command(line), line);
namespace zarn::tui::app {

// `text` is the whole trimmed line. Every outcome is a transcript line.
void handle_slash_command(App& app, const core::SlashCommand& command, std::string_view text);

// "4,294,967,295".
std::string format_thousands(std::uint32_t value);
// "1023 B", "1.00 KB", "1024.00 KB", "1.00 MB", "1.00 GB".
std::string memory_text(std::uint64_t bytes);

}  // namespace zarn::tui::app
