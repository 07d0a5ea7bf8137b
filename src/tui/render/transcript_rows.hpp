#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tui/render/styled_line.hpp"

// The fixed shapes of transcript rows: an agent's header, a tool call with its arguments, the
// prefixed rows of tools and web searches, indented answer and thinking text, error and notice
// lines. Pure: the caller writes them.
//
//   auto [name, args] = format_tool_call("shell", R"({"command":"ls"})");
//   StyledLine row = prefixed_line("⚡ ", TextStyle{}.with_fg(TermColor::Yellow), {name, args});
namespace zarn::tui::render {

// "[name] " in the agent's colour, "🔒 " for a whisper, "Display:"; all bold.
StyledLine agent_header_line(std::string_view name, std::string_view display_name, std::string_view color_name,
                             bool whisper);

// The tool's name in bold ("mcp__server_tool" shown as "mcp:server/tool"), then "(k=v, ...)"
// unstyled; arguments that are not a JSON object give "()".
std::pair<StyledSpan, StyledSpan> format_tool_call(std::string_view tool, std::string_view arguments_json);
// "key=value" per entry in key order, file contents left out; strings are quoted as they are.
std::vector<std::string> tool_args_summary(std::string_view tool, const nlohmann::json& arguments);
// Those entries joined with ", "; empty when the arguments are not a JSON object.
std::string tool_args_text(std::string_view tool, std::string_view arguments_json);

// "  " then the prefix in its style, then the spans.
StyledLine prefixed_line(std::string_view prefix, TextStyle prefix_style, std::vector<StyledSpan> spans);

// Streamed answer text: "  " before each line, the line's own style and alignment dropped.
std::vector<StyledLine> indent_lines(std::vector<StyledLine> lines);
// Streamed thinking text: the same, every span plain dark gray.
std::vector<StyledLine> indent_dim_lines(std::vector<StyledLine> lines);

// "  ✗ message" in bold red.
StyledLine error_line(std::string_view message);

enum class NoticeKind { Error, Warning, WarningLine };
// One span, foreground only: red, yellow, or yellow with "⚠ " in front.
StyledLine notice_line(NoticeKind kind, std::string_view text);

}  // namespace zarn::tui::render
