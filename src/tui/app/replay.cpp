#include "tui/app/replay.hpp"

#include <optional>
#include <string>
#include <vector>

#include "llm/google/search_tool.hpp"
#include "tools/builtin/catalogue.hpp"
#include "tools/result_text.hpp"
#include "tui/app/state.hpp"
#include "tui/app/transcript.hpp"
#include "tui/render/file_change.hpp"
#include "tui/render/markdown.hpp"
#include "tui/render/transcript_rows.hpp"

namespace zarn::tui::app {
namespace {

using core::persistence::MessageEntry;
using render::StyledLine;
using render::TermColor;
using render::fg;

std::vector<std::string> split_names(std::string_view text) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    names.emplace_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return names;
    start = comma + 1;
  }
}

std::vector<std::string> user_targets(const App& app, const MessageEntry& entry) {
  if (entry.whisper_targets) return *entry.whisper_targets;
  if (!entry.addressee) return {};
  if (*entry.addressee == "all") {
    std::vector<std::string> names;
    for (const auto& agent : app.config.agents) names.push_back(agent.name);
    return names;
  }
  return split_names(*entry.addressee);
}

void push_markdown(App& app, std::string_view text, bool thinking) {
  if (text.empty()) return;
  std::vector<StyledLine> lines = render::markdown_to_lines(text);
  push_transcript_block(app.transcript, thinking ? render::indent_dim_lines(std::move(lines))
                                                 : render::indent_lines(std::move(lines)));
}

std::string thinking_text(const MessageEntry& entry) {
  std::string joined;
  if (!entry.thinking_blocks) return joined;
  for (const auto& block : *entry.thinking_blocks) {
    const auto* thinking = std::get_if<core::persistence::ThinkingEntry>(&block);
    if (!thinking || thinking->text.empty()) continue;
    if (!joined.empty()) joined += "\n\n";
    joined += thinking->text;
  }
  return joined;
}

void push_header(App& app, const MessageEntry& entry, std::optional<std::string>& speaker) {
  if (!entry.agent_name || speaker == entry.agent_name) return;
  std::string display = *entry.agent_name;
  std::string color = "white";
  for (const auto& agent : app.config.agents) {
    if (agent.name != *entry.agent_name) continue;
    display = agent.display_name;
    color = agent.color;
  }
  render_agent_header(app.transcript, *entry.agent_name, display, color, entry.whisper_targets.has_value());
  speaker = entry.agent_name;
}

void push_web_searches(App& app, const MessageEntry& entry, bool google) {
  for (const auto& use : entry.server_tool_uses) {
    if ((use.name == llm::google::kGoogleSearch) != google) continue;
    if (google) {
      app.transcript.push_rows({render::web_search_done_row(use.name, use.query), StyledLine{}});
    } else {
      app.transcript.push_rows(
          {render::web_search_started_row(use.name), render::web_search_query_row(use.query), StyledLine{}});
    }
  }
}

void replay_assistant(App& app, const MessageEntry& entry, std::optional<std::string>& speaker) {
  push_header(app, entry, speaker);
  push_markdown(app, thinking_text(entry), true);
  const std::string_view content = entry.content.view();
  if (entry.tool_calls) {
    push_markdown(app, content, false);
    for (const auto& call : *entry.tool_calls) {
      app.transcript.push_rows({render::tool_call_row(call.name, call.arguments)});
      app.transcript.push_rows(render::render_file_change(call.name, call.arguments, app.screen_columns));
    }
    return;
  }
  push_web_searches(app, entry, false);
  push_markdown(app, content, false);
  push_web_searches(app, entry, true);
}

// The output of a tool whose result ends with its "\n\n(summary)"; none when only a summary.
std::optional<std::string_view> shown_output(std::string_view content) {
  if (content.empty() || (content.starts_with('(') && content.ends_with(')'))) return std::nullopt;
  if (!content.ends_with(')')) return content;
  const std::size_t summary = content.rfind("\n\n(");
  if (summary == std::string_view::npos) return content;
  if (summary == 0) return std::nullopt;
  return content.substr(0, summary);
}

// Lines and notice as the engine previews a result live; the notice dimmed.
void push_output_box(App& app, std::string_view output) {
  const tools::ShownLines shown = tools::shown_result_lines(output);
  std::vector<StyledLine> rows{render::tool_output_rule(app.screen_columns)};
  for (const std::string_view line : shown.lines) rows.push_back(render::tool_output_row(line));
  if (shown.omitted > 0) {
    rows.push_back(StyledLine{}.push("    " + tools::omitted_lines_notice(shown.omitted), fg(TermColor::DarkGray)));
  }
  rows.push_back(render::tool_output_rule(app.screen_columns));
  app.transcript.push_rows(std::move(rows));
}

void replay_tool(App& app, const MessageEntry& entry) {
  const std::string_view content = entry.content.view();
  if (entry.agent_name && tools::builtin::shows_output_box(*entry.agent_name)) {
    if (auto output = shown_output(content)) push_output_box(app, *output);
  }
  app.transcript.push_rows({render::tool_result_row(tools::result_note(content)), StyledLine{}});
}

}  // namespace

void replay_transcript(App& app, std::span<const MessageEntry> entries) {
  std::optional<std::string> speaker;
  for (const MessageEntry& entry : entries) {
    if (entry.role == "user") {
      render_user_message(app.transcript, app.config.agents, user_targets(app, entry), entry.content.view(),
                          entry.whisper_targets.has_value());
      speaker.reset();
    } else if (entry.role == "assistant") {
      replay_assistant(app, entry, speaker);
    } else if (entry.role == "tool") {
      replay_tool(app, entry);
    }
  }
}

}  // namespace zarn::tui::app
