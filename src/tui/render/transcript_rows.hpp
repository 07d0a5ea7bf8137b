#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/event.hpp"
#include "tui/render/styled_line.hpp"

// The fixed shapes of transcript rows: an agent's header, a tool call with its arguments, the
// prefixed rows of tools and web searches, indented answer and thinking text, error and notice
// lines. Every glyph the transcript shows is spelled here. Pure: the caller queues them.
//
//   StyledLine row = tool_call_row("shell", R"({"command":"ls"})");   // "  ⚡ shell(command="ls")"
namespace zarn::tui::render {

namespace glyph {
inline constexpr std::string_view kToolCall = "⚡ ";
inline constexpr std::string_view kResult = "   ⎿  ";
inline constexpr std::string_view kWebSearch = "🌐 ";
inline constexpr std::string_view kFailed = "✗";
inline constexpr std::string_view kDone = "✓";
inline constexpr std::string_view kWhisper = "🔒";
inline constexpr std::string_view kTarget = "●";
inline constexpr std::string_view kUserPrompt = "> ";
inline constexpr std::string_view kRule = "─";
}  // namespace glyph

// "[name] " in the agent's colour, "🔒 " for a whisper, "Display:"; all bold.
StyledLine agent_header_line(std::string_view name, std::string_view display_name, std::string_view color_name,
                             bool whisper);

// The tool's name in bold ("mcp__server_tool" shown as "mcp:server/tool"), then "(k=v, ...)"
// unstyled; arguments that are not a JSON object give "()".
std::pair<StyledSpan, StyledSpan> format_tool_call(std::string_view tool, std::string_view arguments_json);
// The same for arguments parsed already (null: not JSON), as the engine hands them on.
std::pair<StyledSpan, StyledSpan> format_tool_call(std::string_view tool, const nlohmann::json* arguments);
// "key=value" per entry in key order, file contents left out; strings are quoted as they are.
std::vector<std::string> tool_args_summary(std::string_view tool, const nlohmann::json& arguments);
// Those entries joined with ", "; empty when the arguments are not a JSON object.
std::string tool_args_text(std::string_view tool, std::string_view arguments_json);
// The same from arguments parsed already; null when they were no JSON object.
std::string tool_args_text(std::string_view tool, const nlohmann::json* arguments);

// "  " then the prefix in its style, then the spans.
StyledLine prefixed_line(std::string_view prefix, TextStyle prefix_style, std::vector<StyledSpan> spans);

// Answer text: "  " before each line but a continuation, the line's own style and alignment
// dropped.
StyledLine indent_line(StyledLine line);
std::vector<StyledLine> indent_lines(std::vector<StyledLine> lines);
// Thinking text: the same, every span plain dark gray.
StyledLine indent_dim_line(StyledLine line);
std::vector<StyledLine> indent_dim_lines(std::vector<StyledLine> lines);

// "  ✗ message" in bold red.
StyledLine error_line(std::string_view message);

// "  ⚡ " in yellow, then the spans of format_tool_call.
StyledLine tool_call_row(std::string_view tool, std::string_view arguments_json);
StyledLine tool_call_row(std::string_view tool, const nlohmann::json* arguments);
// "     ⎿  summary", the prefix dark gray.
StyledLine tool_result_row(std::string_view summary);
// One line of a running tool's output, indented under its call.
StyledLine tool_output_row(std::string_view text);
// The dark gray rule above and below a tool's output: at most 40 columns, 6 short of `columns`.
StyledLine tool_output_rule(std::size_t columns);
// "  ✗ Denied by rule: {name}", or "  ✗ Denied: {reason}" when there is a reason; red.
StyledLine tool_denied_row(std::string_view name, std::string_view reason);
// A provider-side tool (web search) began: "  🌐 name".
StyledLine web_search_started_row(std::string_view name);
// It ended after text of its own: "  🌐 name_done("query")"; without such text only
// "     ⎿  "query"" under the started row.
StyledLine web_search_done_row(std::string_view name, const std::optional<std::string>& query);
StyledLine web_search_query_row(const std::optional<std::string>& query);
// "  ✓ Approved", "  ✓ Approved (for session)", "  ✗ Denied", "  ✗ Aborted".
StyledLine approval_answer_row(core::ApprovalAnswer answer);

// The echo of a sent message: "> ", "🔒" for a whisper, a "●" per target in its colour, then the
// text, one row per line of it.
std::vector<StyledLine> user_message_lines(std::span<const TermColor> target_colors, std::string_view text,
                                           bool whisper);

enum class NoticeKind { Error, Warning, WarningLine };
// One span, foreground only: red, yellow, or yellow with "⚠ " in front.
StyledLine notice_line(NoticeKind kind, std::string_view text);

}  // namespace zarn::tui::render
