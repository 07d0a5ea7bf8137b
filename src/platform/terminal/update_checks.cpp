#include "platform/terminal/update_checks.hpp"

#include <algorithm>
#include <utility>

#include "platform/terminal/viewport_reflow.hpp"

namespace zarn::platform::terminal {

namespace {

bool at_its_own_size(const CheckedDraft& draft) { return draft.answer && draft.answer->size == draft.drawn_for; }

}  // namespace

void UpdateChecks::add(CheckedDraft draft) {
  drafts_.push_back(std::move(draft));
  if (drafts_.size() > kMostKept) {
    drafts_.pop_front();
    incomplete_ = true;
  }
}

void UpdateChecks::answered(const std::vector<CheckedUpdate>& answers) {
  auto draft = drafts_.begin();
  for (const CheckedUpdate& answer : answers) {
    draft = std::find_if(draft, drafts_.end(), [&](const CheckedDraft& d) { return d.check == answer.check; });
    if (draft == drafts_.end()) break;
    draft->answer = answer.state;
  }
  // What reached the terminal at its own size tells nothing of a reflow after it.
  while (!drafts_.empty() && at_its_own_size(drafts_.front())) {
    drafts_.pop_front();
    incomplete_ = false;
  }
}

void UpdateChecks::clear() {
  drafts_.clear();
  incomplete_ = false;
}

std::deque<CheckedDraft>::const_iterator UpdateChecks::first_reflowed() const {
  if (incomplete_) return drafts_.end();
  const auto first = std::find_if(drafts_.begin(), drafts_.end(), [](const CheckedDraft& d) {
    return d.answer && d.answer->size != d.drawn_for;
  });
  if (std::any_of(drafts_.begin(), first, [](const CheckedDraft& d) { return !d.answer; })) return drafts_.end();
  return first;
}

std::optional<ScreenState> UpdateChecks::reached_after_reflow(ScreenSize size) const {
  const auto first = first_reflowed();
  if (first == drafts_.end()) return std::nullopt;
  const bool frames_only = std::all_of(first, drafts_.end(), [&](const CheckedDraft& d) {
    return d.answer && d.answer->size == size && !d.erases;
  });
  if (!frames_only) return std::nullopt;
  return first->answer;
}

std::optional<LeftBehind> UpdateChecks::left_behind(const ResizeMachine& machine, ScreenSize size) const {
  const auto first = first_reflowed();
  // Only a narrower screen grows rows above the cursor.
  if (first == drafts_.end() || size.width >= first->drawn_for.width) return std::nullopt;
  // One change of width, reached by every update after it, with no blank rows to account for.
  const bool one_reflow = std::all_of(first, drafts_.end(), [&](const CheckedDraft& d) {
    return d.answer && d.answer->size == size && d.gap == 0 && d.drawn_for.height == size.height;
  });
  if (!one_reflow) return std::nullopt;
  // Frames write cells in place; the first update that erased left the rows behind.
  const auto erasing = std::find_if(first, drafts_.end(), [](const CheckedDraft& d) { return d.erases; });
  if (erasing == drafts_.end()) return std::nullopt;
  const auto above = machine.rows_above_reflowed_cursor(first->before, size, first->answer->cursor);
  if (!above) return std::nullopt;
  const int top = first->answer->cursor.y - *above;
  const int start = erasing->answer->cursor.y - erasing->before.cursor.y;
  const int count = start - top;
  const auto& extents = first->before.extents;
  if (count <= 0 || count > reflow::rows_of(extents, extents.size(), size.width)) return std::nullopt;
  // The lines written since take a row each at the new width, or the rows below are not known.
  int lines = 0;
  for (auto draft = erasing; draft != drafts_.end(); ++draft) {
    if (draft->continues_line || draft->widest_line > size.width) return std::nullopt;
    lines += draft->lines;
  }
  return LeftBehind{count, lines};
}

}  // namespace zarn::platform::terminal
