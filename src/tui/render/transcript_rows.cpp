/*
 * Builds the styled rows of a transcript: agent headers, tool calls and their results, web
 * searches, approvals, user messages and notices. Rows with a coloured mark go through
 * `prefixed_line`, which sets the two-column indent, while others write their indent into the
 * text. Tool arguments may come as JSON text or as a parsed value; the text overloads parse and
 * pass a pointer on, null if parsing failed, so both forms end in the same code. Nothing here
 * wraps to the terminal's width.
 */
#include "tui/render/transcript_rows.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/json/json.hpp"
#include "tools/builtin/catalogue.hpp"

namespace zarn::tui::render {
namespace {


// Behind the MCP prefix, the part up to the first underscore is shown as the server and the rest
// as the tool: "files_read_text" becomes "mcp:files/read_text". A name with no underscore there is
// returned whole, prefix included.
std::string display_tool_name(std::string_view tool) {
  if (tools::builtin::is_mcp_tool_name(tool)) {
    const std::string_view rest = tool.substr(tools::builtin::kMcpToolPrefix.size());
    const std::size_t cut = rest.find('_');
    if (cut != std::string_view::npos) {
      return "mcp:" + std::string(rest.substr(0, cut)) + "/" + std::string(rest.substr(cut + 1));
    }
  }
  return std::string(tool);
}

// The separator depends on `out` being non-empty, so an empty first entry would get none after it.
// The entries made by `tool_args_summary` hold at least a "=".
std::string joined(const std::vector<std::string>& entries) {
  std::string out;
  for (const auto& entry : entries) {
    if (!out.empty()) out += ", ";
    out += entry;
  }
  return out;
}

// In place: a line of a long paragraph holds a million spans.
StyledLine indented(StyledLine line, const std::optional<TextStyle>& replace_style) {
  if (replace_style) {
    for (StyledSpan& span : line.spans) span.style = *replace_style;
  }
  // The rest of a line handed out in parts goes on where its start was indented.
  if (!line.continuation) line.spans.insert(line.spans.begin(), StyledSpan{"  ", {}});
  // The spans carry the look; the line's own style and alignment go, as they always did.
  line.style = {};
  line.alignment.reset();
  return line;
}

}  // namespace

StyledLine agent_header_line(std::string_view name, std::string_view display_name, std::string_view color_name,
                             bool whisper) {
  StyledLine line;
  line.push("[" + std::string(name) + "] ", fg(parse_agent_color(color_name)).add(Modifiers::BOLD));
  if (whisper) line.push("🔒 ", TextStyle{}.add(Modifiers::BOLD));
  line.push(std::string(display_name) + ":", TextStyle{}.add(Modifiers::BOLD));
  return line;
}

// {"b": 2, "a": "x"} gives the entries a="x" and b=2. Arguments that are not an object give none.
std::vector<std::string> tool_args_summary(std::string_view tool, const nlohmann::json& arguments) {
  std::vector<std::string> entries;
  if (!arguments.is_object()) return entries;
  // nlohmann's object keeps its keys sorted, which is the order shown.
  for (const auto& [key, value] : arguments.items()) {
    // Arguments that the catalogue counts as content are left out of the summary.
    if (tools::builtin::is_content_argument(tool, key)) continue;
    if (value.is_string()) {
      // Strings are put between quotes as they are, with no escaping, so a quote or line break
      // inside one reaches the row unchanged.
      entries.push_back(key + "=\"" + value.get<std::string>() + "\"");
    } else {
      entries.push_back(key + "=" + platform::json::dump_json(value));
    }
  }
  return entries;
}

std::string tool_args_text(std::string_view tool, std::string_view arguments_json) {
  auto parsed = platform::json::parse_json(arguments_json);
  // `parsed` owns the value the pointer refers to and lives until the call returns.
  return tool_args_text(tool, parsed ? &*parsed : nullptr);
}

std::string tool_args_text(std::string_view tool, const nlohmann::json* arguments) {
  // A null pointer and a value that is no object both give an empty text, which a formatted call
  // shows as "()".
  return arguments != nullptr && arguments->is_object() ? joined(tool_args_summary(tool, *arguments)) : std::string();
}

std::pair<StyledSpan, StyledSpan> format_tool_call(std::string_view tool, std::string_view arguments_json) {
  auto parsed = platform::json::parse_json(arguments_json);
  return format_tool_call(tool, parsed ? &*parsed : nullptr);
}

std::pair<StyledSpan, StyledSpan> format_tool_call(std::string_view tool, const nlohmann::json* arguments) {
  return {StyledSpan{display_tool_name(tool), TextStyle{}.add(Modifiers::BOLD)},
          StyledSpan{"(" + tool_args_text(tool, arguments) + ")", TextStyle{}}};
}

StyledLine prefixed_line(std::string_view prefix, TextStyle prefix_style, std::vector<StyledSpan> spans) {
  StyledLine line;
  // Two more than the given spans, for the indent and the prefix.
  line.spans.reserve(spans.size() + 2);
  line.push("  ");
  line.push(std::string(prefix), prefix_style);
  for (StyledSpan& span : spans) line.spans.push_back(std::move(span));
  return line;
}

// No replacement style is passed, so the spans keep their own looks.
StyledLine indent_line(StyledLine line) { return indented(std::move(line), std::nullopt); }

std::vector<StyledLine> indent_lines(std::vector<StyledLine> lines) {
  for (StyledLine& line : lines) line = indent_line(std::move(line));
  return lines;
}

// The dark gray replaces each span's whole style, modifiers such as bold included. The indent is
// inserted after that and stays unstyled.
StyledLine indent_dim_line(StyledLine line) { return indented(std::move(line), fg(TermColor::DarkGray)); }

std::vector<StyledLine> indent_dim_lines(std::vector<StyledLine> lines) {
  for (StyledLine& line : lines) line = indent_dim_line(std::move(line));
  return lines;
}

StyledLine error_line(std::string_view message) {
  StyledLine line;
  line.push(fmt::format("  {} {}", glyph::kFailed, message), fg(TermColor::Red).add(Modifiers::BOLD));
  return line;
}

StyledLine tool_call_row(std::string_view tool, std::string_view arguments_json) {
  auto parsed = platform::json::parse_json(arguments_json);
  return tool_call_row(tool, parsed ? &*parsed : nullptr);
}

StyledLine tool_call_row(std::string_view tool, const nlohmann::json* arguments) {
  auto [name, summary] = format_tool_call(tool, arguments);
  return prefixed_line(glyph::kToolCall, fg(TermColor::Yellow), {std::move(name), std::move(summary)});
}

StyledLine tool_result_row(std::string_view summary) {
  return prefixed_line(glyph::kResult, fg(TermColor::DarkGray), {StyledSpan{std::string(summary), TextStyle{}}});
}

// Four columns of indent put output under the text of its call. The text is not split here, so the
// caller passes one line at a time.
StyledLine tool_output_row(std::string_view text) { return StyledLine{}.push("    " + std::string(text)); }

StyledLine tool_output_rule(std::size_t columns) {
  std::string rule = "    ";
  // 80 columns would allow 74 and are capped at 40, while 30 columns give 24. At 6 or fewer the
  // rule is empty and only the indent remains, and the comparison keeps the subtraction from
  // wrapping around.
  const std::size_t length = std::min<std::size_t>(columns > 6 ? columns - 6 : 0, 40);
  for (std::size_t i = 0; i < length; ++i) rule += glyph::kRule;
  return StyledLine{}.push(std::move(rule), fg(TermColor::DarkGray));
}

StyledLine tool_denied_row(std::string_view name, std::string_view reason) {
  // The tool's name is shown only when there is no reason; a given reason takes its place.
  const std::string text = reason.empty() ? fmt::format("  {} Denied by rule: {}", glyph::kFailed, name)
                                          : fmt::format("  {} Denied: {}", glyph::kFailed, reason);
  return StyledLine{}.push(text, fg(TermColor::Red));
}

StyledLine web_search_started_row(std::string_view name) {
  return prefixed_line(glyph::kWebSearch, fg(TermColor::Cyan),
                       {StyledSpan{std::string(name), TextStyle{}.add(Modifiers::BOLD)}});
}

StyledLine web_search_done_row(std::string_view name, const std::optional<std::string>& query) {
  std::vector<StyledSpan> spans{{std::string(name) + "_done", TextStyle{}.add(Modifiers::BOLD)}};
  // Only an absent query leaves the parentheses out; an empty one is shown as ("").
  if (query) spans.push_back({"(\"" + *query + "\")", TextStyle{}});
  return prefixed_line(glyph::kWebSearch, fg(TermColor::Cyan), std::move(spans));
}

StyledLine web_search_query_row(const std::optional<std::string>& query) {
  // Without a query the row still appears, with its mark and an empty text.
  return prefixed_line(glyph::kResult, fg(TermColor::DarkGray),
                       {StyledSpan{query ? "\"" + *query + "\"" : std::string(), TextStyle{}}});
}

StyledLine approval_answer_row(core::ApprovalAnswer answer) {
  struct Shown {
    std::string_view mark;
    std::string_view label;
    TermColor color;
  };
  const Shown shown = [&]() -> Shown {
    switch (answer) {
      case core::ApprovalAnswer::Approve: return {glyph::kDone, "Approved", TermColor::Green};
      case core::ApprovalAnswer::ApproveAlways: return {glyph::kDone, "Approved (for session)", TermColor::Green};
      case core::ApprovalAnswer::Deny: return {glyph::kFailed, "Denied", TermColor::Red};
      // Leaves the switch for the return below, which also gives a result for a value outside the
      // enumerators.
      case core::ApprovalAnswer::Abort: break;
    }
    return {glyph::kFailed, "Aborted", TermColor::Red};
  }();
  return StyledLine{}.push(fmt::format("  {} {}", shown.mark, shown.label), fg(shown.color));
}

// Splits the text at line breaks and puts the marks before its first line only. "a\r\nb" gives the
// lines "a" and "b", a break at the very end gives an empty last line, and an empty text still
// gives the line with the marks.
std::vector<StyledLine> user_message_lines(std::span<const TermColor> target_colors, std::string_view text,
                                           bool whisper) {
  std::vector<StyledLine> lines(1);
  // The reference becomes invalid once `lines` grows, so the marks and the first line of text must
  // be pushed before another line is added.
  StyledLine& first = lines.front();
  first.push(std::string(glyph::kUserPrompt), fg(TermColor::Green).add(Modifiers::BOLD));
  if (whisper) first.push(std::string(glyph::kWhisper), TextStyle{}.add(Modifiers::BOLD));
  for (const TermColor color : target_colors) first.push(std::string(glyph::kTarget), fg(color).add(Modifiers::BOLD));
  if (!target_colors.empty()) first.push(" ");
  bool first_line = true;
  while (true) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A carriage return is dropped only in front of a line break; one at the end of the text
    // stays.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (first_line) {
      first.push(std::string(line));
      first_line = false;
    } else {
      lines.emplace_back().push(std::string(line));
    }
    // Tested after the push, so that the text behind the last break is kept too.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The first two kinds differ only in colour, and the third also puts a warning sign before the
// text.
StyledLine notice_line(NoticeKind kind, std::string_view text) {
  StyledLine line;
  switch (kind) {
    case NoticeKind::Error: line.push(std::string(text), fg(TermColor::Red)); break;
    case NoticeKind::Warning: line.push(std::string(text), fg(TermColor::Yellow)); break;
    case NoticeKind::WarningLine: line.push("⚠ " + std::string(text), fg(TermColor::Yellow)); break;
  }
  return line;
}

}  // namespace zarn::tui::render
