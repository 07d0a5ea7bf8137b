#include "tui/render/transcript_rows.hpp"

#include <nlohmann/json.hpp>

#include "platform/json/json.hpp"
#include "tools/builtin/catalogue.hpp"

namespace zarn::tui::render {
namespace {

constexpr std::string_view kMcpPrefix = "mcp__";

std::string display_tool_name(std::string_view tool) {
  if (tool.starts_with(kMcpPrefix)) {
    const std::string_view rest = tool.substr(kMcpPrefix.size());
    const std::size_t cut = rest.find('_');
    if (cut != std::string_view::npos) {
      return "mcp:" + std::string(rest.substr(0, cut)) + "/" + std::string(rest.substr(cut + 1));
    }
  }
  return std::string(tool);
}

std::string joined(const std::vector<std::string>& entries) {
  std::string out;
  for (const auto& entry : entries) {
    if (!out.empty()) out += ", ";
    out += entry;
  }
  return out;
}

StyledLine indented(StyledLine line, const std::optional<TextStyle>& replace_style) {
  StyledLine out;
  out.spans.reserve(line.spans.size() + 1);
  out.push("  ");
  for (StyledSpan& span : line.spans) {
    out.push(std::move(span.content), replace_style ? *replace_style : span.style);
  }
  return out;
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

std::vector<std::string> tool_args_summary(std::string_view tool, const nlohmann::json& arguments) {
  std::vector<std::string> entries;
  if (!arguments.is_object()) return entries;
  // nlohmann's object keeps its keys sorted, which is the order shown.
  for (const auto& [key, value] : arguments.items()) {
    if (tools::builtin::is_content_argument(tool, key)) continue;
    if (value.is_string()) {
      entries.push_back(key + "=\"" + value.get<std::string>() + "\"");
    } else {
      entries.push_back(key + "=" + platform::json::dump_json(value));
    }
  }
  return entries;
}

std::string tool_args_text(std::string_view tool, std::string_view arguments_json) {
  auto parsed = platform::json::parse_json(arguments_json);
  return parsed && parsed->is_object() ? joined(tool_args_summary(tool, *parsed)) : std::string();
}

std::pair<StyledSpan, StyledSpan> format_tool_call(std::string_view tool, std::string_view arguments_json) {
  return {StyledSpan{display_tool_name(tool), TextStyle{}.add(Modifiers::BOLD)},
          StyledSpan{"(" + tool_args_text(tool, arguments_json) + ")", TextStyle{}}};
}

StyledLine prefixed_line(std::string_view prefix, TextStyle prefix_style, std::vector<StyledSpan> spans) {
  StyledLine line;
  line.spans.reserve(spans.size() + 2);
  line.push("  ");
  line.push(std::string(prefix), prefix_style);
  for (StyledSpan& span : spans) line.spans.push_back(std::move(span));
  return line;
}

std::vector<StyledLine> indent_lines(std::vector<StyledLine> lines) {
  std::vector<StyledLine> out;
  out.reserve(lines.size());
  for (StyledLine& line : lines) out.push_back(indented(std::move(line), std::nullopt));
  return out;
}

std::vector<StyledLine> indent_dim_lines(std::vector<StyledLine> lines) {
  std::vector<StyledLine> out;
  out.reserve(lines.size());
  for (StyledLine& line : lines) out.push_back(indented(std::move(line), fg(TermColor::DarkGray)));
  return out;
}

StyledLine error_line(std::string_view message) {
  StyledLine line;
  line.push("  ✗ " + std::string(message), fg(TermColor::Red).add(Modifiers::BOLD));
  return line;
}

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
