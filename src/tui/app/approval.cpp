#include "tui/app/approval.hpp"

#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/json/json.hpp"
#include "platform/text/utf8.hpp"
#include "tools/builtin/catalogue.hpp"
#include "tools/builtin/fetch_url.hpp"
#include "tools/shell_analysis.hpp"
#include "tui/render/transcript_rows.hpp"

namespace zarn::tui::app {
namespace {

using core::ApprovalAnswer;
using render::Modifiers;
using render::StyledLine;
using render::TermColor;
using render::TextStyle;
using render::fg;
using platform::terminal::Key;
using platform::terminal::KeyEvent;
using platform::terminal::Modifier;

// The arguments' string member `key`; none when the arguments are no JSON object or lack it.
std::optional<std::string> text_field(std::string_view arguments, const char* key) {
  const auto object = platform::json::parse_json(arguments);
  if (!object || !object->is_object()) return std::nullopt;
  const auto found = object->find(key);
  if (found == object->end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

void show(ApprovalPrompt& prompt, ApprovalCall call, core::ApprovalResponder responder) {
  prompt.options = build_approval_options(call.offer_always, call.scope);
  prompt.current = std::move(call);
  prompt.responder = std::move(responder);
  prompt.selected = 0;
}

void write_answer(Transcript& transcript, ApprovalAnswer answer) {
  transcript.push_rows({render::approval_answer_row(answer)});
}

// The shown request gets `answer`, the next one is shown, and the answer's line is written.
void answer_and_go_on(ApprovalPrompt& prompt, ApprovalAnswer answer, Transcript& transcript) {
  answer_approval(prompt, answer);
  next_approval(prompt);
  write_answer(transcript, answer);
}

// Ctrl+C aborts the shown request and every waiting one, front to back.
void abort_all(ApprovalPrompt& prompt, Transcript& transcript) {
  answer_approval(prompt, ApprovalAnswer::Abort);
  for (QueuedApproval& waiting : prompt.queued) (void)waiting.responder.send(ApprovalAnswer::Abort);
  prompt.queued.clear();
  prompt.closed = true;
  write_answer(transcript, ApprovalAnswer::Abort);
}

void press(ApprovalPrompt& prompt, const KeyEvent& key, Transcript& transcript) {
  const std::size_t count = prompt.options.size();
  if (key.key == Key::Character && key.character == U'c' && key.modifiers.has(Modifier::Ctrl)) {
    abort_all(prompt, transcript);
    return;
  }
  switch (key.key) {
    case Key::Enter:
      if (prompt.selected < count) answer_and_go_on(prompt, prompt.options[prompt.selected].answer, transcript);
      return;
    case Key::Esc:
      answer_and_go_on(prompt, ApprovalAnswer::Deny, transcript);
      return;
    case Key::Up:
      if (count > 0) prompt.selected = prompt.selected == 0 ? count - 1 : prompt.selected - 1;
      return;
    case Key::Down:
      if (count > 0) prompt.selected = prompt.selected + 1 >= count ? 0 : prompt.selected + 1;
      return;
    case Key::Character:
      for (const ApprovalOption& option : prompt.options) {
        if (option.key == key.character) {
          answer_and_go_on(prompt, option.answer, transcript);
          return;
        }
      }
      return;
    default:
      return;
  }
}

}  // namespace

std::string always_approve_scope(std::string_view tool, std::string_view label, std::string_view arguments) {
  if (tool == tools::builtin::kShell) {
    if (const auto command = text_field(arguments, "command")) {
      if (const auto commands = tools::analyze_shell_command(*command)) return fmt::format("{}", fmt::join(*commands, ", "));
    }
  } else if (tool == tools::builtin::kFetchUrl) {
    if (const auto url = text_field(arguments, "url")) {
      if (auto host = tools::builtin::fetch_url_host(*url)) return std::move(*host);
    }
  }
  return std::string(label);
}

ApprovalCall approval_call(const core::ApprovalRequest& request, std::string label) {
  std::string scope = always_approve_scope(request.tool_name, label, request.arguments);
  return {.tool = std::move(label),
          .arguments = request.arguments,
          .scope = std::move(scope),
          .reason = request.reason,
          .offer_always = request.allow_always};
}

std::vector<ApprovalOption> build_approval_options(bool offer_always, std::string_view scope) {
  std::vector<ApprovalOption> options{{"Yes, proceed", U'y', ApprovalAnswer::Approve}};
  if (offer_always) {
    options.push_back({fmt::format("Yes, always approve \"{}\" this session", scope), U'a', ApprovalAnswer::ApproveAlways});
  }
  options.push_back({"No, skip this tool", U'n', ApprovalAnswer::Deny});
  return options;
}

ApprovalPrompt show_approval(ApprovalCall call, core::ApprovalResponder responder) {
  ApprovalPrompt prompt;
  show(prompt, std::move(call), std::move(responder));
  return prompt;
}

void queue_approval(ApprovalPrompt& prompt, ApprovalCall call, core::ApprovalResponder responder) {
  prompt.queued.push_back({std::move(call), std::move(responder)});
}

void next_approval(ApprovalPrompt& prompt) {
  if (prompt.queued.empty()) {
    prompt.closed = true;
    return;
  }
  QueuedApproval next = std::move(prompt.queued.back());
  prompt.queued.pop_back();
  show(prompt, std::move(next.call), std::move(next.responder));
}

void answer_approval(ApprovalPrompt& prompt, core::ApprovalAnswer answer) {
  if (!prompt.current) return;
  prompt.current.reset();
  (void)prompt.responder.send(answer);
  prompt.responder = core::ApprovalResponder{};
}

std::vector<StyledLine> render_approval_prompt(const ApprovalPrompt& prompt) {
  if (!prompt.current) return {};
  const ApprovalCall& call = *prompt.current;
  const std::string summary = render::tool_args_text(call.tool, call.arguments);
  std::vector<StyledLine> lines;
  lines.emplace_back();
  lines.push_back(StyledLine{}
                      .push("  " + std::string(render::glyph::kToolCall), fg(TermColor::Yellow))
                      .push(fmt::format("{}({})", call.tool, summary), TextStyle{}.add(Modifiers::BOLD))
                      .push(" — approve?", fg(TermColor::DarkGray)));
  if (call.reason) {
    lines.push_back(StyledLine{}.push("    Reason: " + *call.reason, fg(TermColor::DarkGray).add(Modifiers::ITALIC)));
  }
  lines.emplace_back();
  for (std::size_t i = 0; i < prompt.options.size(); ++i) {
    const ApprovalOption& option = prompt.options[i];
    const bool selected = i == prompt.selected;
    const TextStyle style = selected ? fg(TermColor::Cyan).add(Modifiers::BOLD) : TextStyle{};
    std::string key;
    platform::text::append_utf8(key, option.key);
    lines.push_back(StyledLine{}
                        .push(selected ? " › " : "   ", style)
                        .push(option.label, style)
                        .push("  ")
                        .push("(" + key + ")", fg(TermColor::DarkGray)));
  }
  lines.emplace_back();
  lines.push_back(StyledLine{}.push("  Press shortcut key or Enter to confirm, Esc to deny", fg(TermColor::DarkGray)));
  return lines;
}

std::uint16_t approval_prompt_height(const ApprovalPrompt& prompt) {
  return static_cast<std::uint16_t>(render_approval_prompt(prompt).size() + 1);
}

void handle_approval_key(std::optional<ApprovalPrompt>& approval, const KeyEvent& key, Transcript& transcript) {
  if (!approval || key.kind != platform::terminal::KeyKind::Press) return;
  press(*approval, key, transcript);
  if (approval->closed) approval.reset();
}

}  // namespace zarn::tui::app
