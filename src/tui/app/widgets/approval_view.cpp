#include "tui/app/widgets/approval_view.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "platform/text/utf8.hpp"
#include "tui/render/transcript_rows.hpp"

namespace zarn::tui::app {
namespace {

using render::Modifiers;
using render::StyledLine;
using render::StyledSpan;
using render::TermColor;
using render::TextStyle;
using render::fg;

// The header names the whole call, wrapped over as many rows as it takes.
std::vector<StyledLine> header_rows(const ApprovalCall& call, std::size_t width, std::size_t max_rows = SIZE_MAX) {
  const StyledSpan lead{"  " + std::string(render::glyph::kToolCall), fg(TermColor::Yellow)};
  const StyledSpan body[] = {{fmt::format("{}({})", call.tool, call.summary), TextStyle{}.add(Modifiers::BOLD)},
                             {" — approve?", fg(TermColor::DarkGray)}};
  return render::wrap_hanging({&lead, 1}, body, width, max_rows);
}

std::vector<StyledLine> reason_rows(const std::string& reason, std::size_t width, std::size_t max_rows = SIZE_MAX) {
  const TextStyle style = fg(TermColor::DarkGray).add(Modifiers::ITALIC);
  const StyledSpan lead{"    Reason: ", style};
  const StyledSpan body{reason, style};
  return render::wrap_hanging({&lead, 1}, {&body, 1}, width, max_rows);
}

std::vector<StyledLine> hint_rows(std::size_t width, std::size_t max_rows = SIZE_MAX) {
  const StyledSpan lead{"  ", fg(TermColor::DarkGray)};
  const StyledSpan body{"Press shortcut key or Enter to confirm, Esc to deny", fg(TermColor::DarkGray)};
  return render::wrap_hanging({&lead, 1}, {&body, 1}, width, max_rows);
}

// One answer, wrapped under its label; `held`: the row a held answer would take.
std::vector<StyledLine> option_rows(const ApprovalPrompt& prompt, std::size_t index, std::size_t width,
                                    std::optional<std::size_t> held, std::size_t max_rows = SIZE_MAX) {
  const ApprovalOption& option = prompt.options[index];
  const bool selected = index == prompt.selected;
  const TextStyle style = selected ? fg(TermColor::Cyan).add(Modifiers::BOLD) : TextStyle{};
  std::string key;
  platform::text::append_utf8(key, option.key);
  const StyledSpan marker{selected ? " › " : "   ", style};
  std::vector<StyledSpan> body = {{option.label, style}, {"  ", {}}, {"(" + key + ")", fg(TermColor::DarkGray)}};
  // An answer held until it has stood alone: another key now makes it typing.
  if (held == index) body.push_back({" …", fg(TermColor::Yellow)});
  return render::wrap_hanging({&marker, 1}, body, width, max_rows);
}

constexpr std::size_t kBlankLines = 3;

// Row counts of the prompt's parts at its width, whole.
struct PromptParts {
  std::size_t blanks = kBlankLines;
  std::size_t header = 0;
  std::size_t reason = 0;
  std::vector<std::size_t> options;
  std::size_t hint = 0;
};

PromptParts prompt_parts(const ApprovalPrompt& prompt, std::size_t width) {
  const ApprovalCall& call = *prompt.current;
  const std::optional<std::size_t> held = held_answer_row(prompt);
  PromptParts parts{.header = header_rows(call, width).size(),
                    .reason = call.reason ? reason_rows(*call.reason, width).size() : 0,
                    .options = {},
                    .hint = hint_rows(width).size()};
  for (std::size_t i = 0; i < prompt.options.size(); ++i) {
    parts.options.push_back(option_rows(prompt, i, width, held).size());
  }
  return parts;
}

// A prompt taller than its room gives up its blank lines first, then the answers' rows after their
// first (a long "always" scope), then the rows after the first of the header, the reason and the
// hint (cut with "…"), then the reason, the header and the hint; one row of each answer stays.
PromptParts fit_prompt(PromptParts rows, std::size_t max_rows) {
  std::size_t total = rows.blanks + rows.header + rows.reason + rows.hint;
  for (const std::size_t option : rows.options) total += option;
  const auto give_up = [&](std::size_t& part, std::size_t keep) {
    if (total <= max_rows || part <= keep) return;
    const std::size_t taken = std::min(part - keep, total - max_rows);
    part -= taken;
    total -= taken;
  };
  give_up(rows.blanks, 0);
  for (std::size_t& option : rows.options) give_up(option, 1);
  give_up(rows.header, 1);
  give_up(rows.reason, 1);
  give_up(rows.hint, 1);
  give_up(rows.reason, 0);
  give_up(rows.header, 0);
  give_up(rows.hint, 0);
  return rows;
}

}  // namespace

std::vector<StyledLine> render_approval_prompt(const ApprovalPrompt& prompt, std::size_t width, std::size_t max_rows) {
  if (!prompt.current) return {};
  const ApprovalCall& call = *prompt.current;
  const PromptParts fit = fit_prompt(prompt_parts(prompt, width), max_rows);
  std::vector<StyledLine> lines;
  const auto blank_if = [&](bool kept) {
    if (kept) lines.emplace_back();
  };
  const auto append = [&](std::vector<StyledLine> rows) { std::move(rows.begin(), rows.end(), std::back_inserter(lines)); };
  // The blank lines go in this order: the first, the one above the hint, the one above the answers.
  blank_if(fit.blanks >= 3);
  if (fit.header > 0) append(header_rows(call, width, fit.header));
  if (fit.reason > 0) append(reason_rows(*call.reason, width, fit.reason));
  blank_if(fit.blanks >= 1);
  const std::optional<std::size_t> held = held_answer_row(prompt);
  for (std::size_t i = 0; i < prompt.options.size(); ++i) append(option_rows(prompt, i, width, held, fit.options[i]));
  blank_if(fit.blanks >= 2);
  if (fit.hint > 0) append(hint_rows(width, fit.hint));
  return lines;
}

std::uint16_t approval_prompt_height(const ApprovalPrompt& prompt, std::size_t width) {
  return static_cast<std::uint16_t>(std::min<std::size_t>(render_approval_prompt(prompt, width).size() + 1, 0xFFFF));
}

}  // namespace zarn::tui::app
