/*
 * Writes a stored conversation back into the transcript as rows, one message after another,
 * choosing the rows by the message's role. Two values live across messages and are handed down by
 * reference: the agent whose header was shown last, and whether the cancel line was already shown
 * for the current round. Assistant messages give a header, thinking, answer and calls, in that
 * order; tool messages give either an outcome row or a result with its optional box. Boxes and
 * file diffs are laid out for the screen width at the time of the replay.
 */
#include "tui/app/replay.hpp"

#include <optional>
#include <string>
#include <vector>

#include "core/agent/tool_message.hpp"
#include "core/meeting/addressee.hpp"
#include "llm/google/search_tool.hpp"
#include "tools/builtin/catalogue.hpp"
#include "tools/result_text.hpp"
#include "tui/app/agent_events.hpp"
#include "tui/app/app.hpp"
#include "tui/app/widgets/transcript.hpp"
#include "tui/render/file_change.hpp"
#include "tui/render/markdown.hpp"
#include "tui/render/transcript_rows.hpp"

namespace zarn::tui::app {
namespace {

using llm::ChatMessage;
using llm::MessageRole;
using render::StyledLine;
using render::TermColor;
using render::fg;

// Names the agents a user message went to. Whisper targets win over the addressee, and a message
// with neither gives an empty list. The address to everyone is expanded to the agents configured
// now, which need not be those seated when the message was written.
std::vector<std::string> user_targets(const App& app, const ChatMessage& message) {
  if (message.whisper_targets) return *message.whisper_targets;
  if (!message.addressee) return {};
  if (*message.addressee == core::meeting::kAllAddressee) {
    std::vector<std::string> names;
    for (const auto& agent : app.config.agents) names.push_back(agent.name);
    return names;
  }
  return core::meeting::split_addressee(*message.addressee);
}

void push_markdown(App& app, std::string_view text, bool thinking) {
  if (text.empty()) return;
  std::vector<StyledLine> lines = render::markdown_to_lines(text);
  push_transcript_block(app.transcript, thinking ? render::indent_dim_lines(std::move(lines))
                                                 : render::indent_lines(std::move(lines)));
}

// Joins the readable thinking of a message. Blocks of another type and empty ones are skipped, and
// the blank line between two blocks keeps them separate Markdown paragraphs.
std::string thinking_text(const ChatMessage& message) {
  std::string joined;
  for (const auto& block : message.thinking_blocks) {
    const auto* thinking = std::get_if<llm::Thinking>(&block);
    if (!thinking || thinking->thinking.empty()) continue;
    if (!joined.empty()) joined += "\n\n";
    joined += thinking->thinking;
  }
  return joined;
}

// Shows a header only when the named agent differs from the last one shown, so a run of messages
// by one agent has a single header. A message without an agent name leaves the speaker as it was.
// An agent no longer in the config is shown under its stored name in white.
void push_header(App& app, const ChatMessage& message, std::optional<std::string>& speaker) {
  if (!message.agent_name || speaker == message.agent_name) return;
  std::string display = *message.agent_name;
  std::string color = "white";
  for (const auto& agent : app.config.agents) {
    if (agent.name != *message.agent_name) continue;
    display = agent.display_name;
    color = agent.color;
  }
  render_agent_header(app.transcript, *message.agent_name, display, color, message.whisper_targets.has_value());
  speaker = message.agent_name;
}

void push_web_searches(App& app, const ChatMessage& message, bool google) {
  for (const auto& use : message.server_tool_uses) {
    // Each call handles one kind and skips the other: with google false, a use named kGoogleSearch
    // compares true against false and is passed over. The caller can so put one kind before the
    // answer and the other after it.
    if ((use.name == llm::google::kGoogleSearch) != google) continue;
    if (google) {
      app.transcript.push_rows({render::web_search_done_row(use.name, use.query), StyledLine{}});
    } else {
      app.transcript.push_rows(
          {render::web_search_started_row(use.name), render::web_search_query_row(use.query), StyledLine{}});
    }
  }
}

void replay_assistant(App& app, const ChatMessage& message, std::optional<std::string>& speaker) {
  push_header(app, message, speaker);
  push_markdown(app, thinking_text(message), true);
  const std::string_view content = message.content.view();
  // A message with tool calls shows its text first and then the calls, and returns before the web
  // search rows.
  if (message.tool_calls) {
    push_markdown(app, content, false);
    for (const auto& call : *message.tool_calls) {
      app.transcript.push_rows({render::tool_call_row(call.name, call.arguments)});
      app.transcript.push_rows(render::render_file_change(call.name, call.arguments, app.screen_columns));
    }
    return;
  }
  push_web_searches(app, message, false);
  push_markdown(app, content, false);
  push_web_searches(app, message, true);
}

// Lines and notice as the engine previews a result live; the notice dimmed.
void push_output_box(App& app, std::string_view output) {
  const tools::ShownLines shown = tools::shown_result_lines(output);
  std::vector<StyledLine> rows{render::tool_output_rule(app.screen_columns)};
  // The lines are views, so `output` has to stay alive until the rows are built.
  for (const std::string_view line : shown.lines) rows.push_back(render::tool_output_row(line));
  if (shown.omitted > 0) {
    rows.push_back(StyledLine{}.push("    " + tools::omitted_lines_notice(shown.omitted), fg(TermColor::DarkGray)));
  }
  rows.push_back(render::tool_output_rule(app.screen_columns));
  app.transcript.push_rows(std::move(rows));
}

// A call its tool did not answer, as it showed live: the denial row of a rule, the answer row of
// the consent prompt (and, for a denial, the error the model was given), or the line of the
// cancel, once for the calls one cancel cut off.
void push_not_answered(App& app, const ChatMessage& message, std::string_view tool_name, bool& cancel_shown) {
  const std::string_view content = message.content.view();
  // The outcome is read without a check, so the caller must have made sure it is set.
  switch (*message.tool_outcome) {
    case llm::ToolOutcome::DeniedByRule:
      app.transcript.push_rows({render::tool_denied_row(tool_name, core::agent::rule_denied_reason(content))});
      return;
    case llm::ToolOutcome::Aborted:
      app.transcript.push_rows({render::approval_answer_row(core::ApprovalAnswer::Abort)});
      return;
    case llm::ToolOutcome::DeniedByUser:
      app.transcript.push_rows({render::approval_answer_row(core::ApprovalAnswer::Deny),
                                render::tool_result_row(tools::result_summary(content, true)), StyledLine{}});
      return;
    case llm::ToolOutcome::Cancelled:
      // With three calls cut off by one cancel, the first pushes the line and sets the flag, and
      // the other two push nothing.
      if (!cancel_shown) push_error_line(app.transcript, kCancelledLine);
      cancel_shown = true;
      return;
  }
}

void replay_tool(App& app, const ChatMessage& message, bool& cancel_shown) {
  const std::string_view content = message.content.view();
  // On a tool message, agent_name holds the name of the tool, not of an agent.
  const std::string_view tool_name = message.agent_name ? std::string_view(*message.agent_name) : std::string_view();
  // The recorded outcome decides, not the wording of the content: a tool may itself return words
  // that read like a denial, and that is still shown as a result.
  if (message.tool_outcome) {
    push_not_answered(app, message, tool_name, cancel_shown);
    return;
  }
  if (message.agent_name && tools::builtin::shows_output_box(*message.agent_name)) {
    // When no output comes back there is no box, and the summary row below stands alone.
    if (auto output = tools::output_before_note(content)) push_output_box(app, *output);
  }
  app.transcript.push_rows({render::tool_result_row(tools::result_note(content)), StyledLine{}});
}

}  // namespace

// Messages of other roles than user, assistant and tool add no rows.
void replay_transcript(App& app, std::span<const ChatMessage> conversation) {
  std::optional<std::string> speaker;
  bool cancel_shown = false;  // for the calls of the round replayed last
  for (const ChatMessage& message : conversation) {
    if (message.role == MessageRole::User) {
      render_user_message(app.transcript, app.config.agents, user_targets(app, message), message.content.view(),
                          message.whisper_targets.has_value());
      // After a user message the next answer gets its header again, even from the same agent.
      speaker.reset();
    } else if (message.role == MessageRole::Assistant) {
      replay_assistant(app, message, speaker);
      // An assistant message may open a new round of calls, whose own cancel must be shown again.
      cancel_shown = false;
    } else if (message.role == MessageRole::Tool) {
      replay_tool(app, message, cancel_shown);
    }
  }
}

}  // namespace zarn::tui::app
