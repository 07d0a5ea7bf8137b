#include "platform/terminal/terminal_input.hpp"

#include <variant>

namespace zarn::platform::terminal {

void TerminalInput::add(const std::vector<InputEvent>& events, platform::runtime::MonoTime at) {
  for (const InputEvent& event : events) {
    // A fence's answer only counts: everything answered after it belongs to a later question.
    const auto* report = std::get_if<DeviceReportEvent>(&event);
    if (report != nullptr && report->kind == DeviceReportEvent::Kind::PrimaryAttributes) {
      ++fences_heard;
      continue;
    }
    if (std::holds_alternative<CursorPositionEvent>(event) && note_update_check(std::get<CursorPositionEvent>(event))) {
      continue;
    }
    pending.push_back({event, at, fences_heard});
  }
}

bool TerminalInput::note_update_check(const CursorPositionEvent& position) {
  for (UpdateCheck& check : update_checks) {
    if (check.round != fences_heard) continue;
    check.positions.push_back(position);
    return true;
  }
  return false;
}

bool TerminalInput::take() {
  if (!reader) return false;
  TerminalReader::Taken taken = reader->take();
  for (const TerminalReader::Read& read : taken.reads) {
    // A held Esc whose time ran out before this read came is a key of its own.
    add(parser.flush_timeout(read.at), read.at);
    add(parser.feed(read.bytes, read.at), read.at);
  }
  add(parser.flush_timeout(taken.at), taken.at);
  taken_at_ = taken.at;
  return !(taken.reads.empty() && reader->ended());
}

}  // namespace zarn::platform::terminal
