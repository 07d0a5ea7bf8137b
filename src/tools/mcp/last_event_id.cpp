/*
 * Splits stream bytes into lines and keeps the value of the latest id field; an unfinished line
 * and a just-seen CR carry over between feeds, so chunk boundaries need not match line ends.
 */
#include "tools/mcp/last_event_id.hpp"

namespace zarn::tools::mcp {

void LastEventIdTracker::feed(std::string_view bytes) {
  for (char c : bytes) {
    if (skip_lf_) {
      skip_lf_ = false;
      if (c == '\n') continue;
    }
    if (c == '\r' || c == '\n') {
      take_line(pending_);
      pending_.clear();
      // CR LF ends one line even when its bytes arrive in separate calls.
      skip_lf_ = c == '\r';
    } else if (pending_.size() < 4096) {
      pending_.push_back(c);
    }
  }
}

void LastEventIdTracker::take_line(std::string_view line) {
  std::string_view field = line;
  std::string_view value;
  if (auto colon = line.find(':'); colon != std::string_view::npos) {
    field = line.substr(0, colon);
    value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  // An id holding NUL is ignored, as the event-stream format says.
  if (field == "id" && value.find('\0') == std::string_view::npos) value_ = std::string(value);
}

}  // namespace zarn::tools::mcp
