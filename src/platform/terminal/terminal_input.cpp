#include "platform/terminal/terminal_input.hpp"

namespace zarn::platform::terminal {

void TerminalInput::add(const std::vector<InputEvent>& events, platform::runtime::MonoTime at) {
  for (const InputEvent& event : events) {
    // A fence's answer only counts: everything answered after it belongs to a later question.
    const auto* report = std::get_if<DeviceReportEvent>(&event);
    if (report != nullptr && report->kind == DeviceReportEvent::Kind::PrimaryAttributes) {
      ++fences_heard;
      continue;
    }
    pending.push_back({event, at, fences_heard});
  }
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
