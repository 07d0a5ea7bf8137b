/*
 * Cuts a byte stream into lines of bounded length and collects text up to a limit. Bytes without a
 * line feed stay in pending_ between calls of feed, and finish hands over what is left at the end
 * of the stream. Both classes avoid cutting inside a UTF-8 character.
 */
#include "platform/process/line_splitter.hpp"

#include <algorithm>

#include "platform/text/utf8.hpp"

namespace zarn::platform::process {
namespace {

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

std::string_view without_carriage_return(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

LineSplitter::LineSplitter(std::size_t max_line_bytes)
    : max_line_bytes_(std::max<std::size_t>(max_line_bytes, 1)) {}

// With a limit of 4, "abcé" is cut to 3 bytes and é stays whole for the next piece. If holding
// back would leave nothing, the whole head is taken, so feed always advances.
std::size_t LineSplitter::cut_length(std::string_view rest) const {
  const auto head = rest.substr(0, max_line_bytes_);
  const auto held_back = text::incomplete_utf8_suffix(head);
  return held_back < head.size() ? head.size() - held_back : head.size();
}

std::vector<LinePiece> LineSplitter::feed(std::string_view bytes) {
  pending_.append(bytes);
  std::vector<LinePiece> pieces;
  std::string_view rest(pending_);
  while (true) {
    const auto line_feed = rest.find('\n');
    // A line of exactly the limit still counts as whole, since its line feed is not part of the
    // length.
    if (line_feed != std::string_view::npos && line_feed <= max_line_bytes_) {
      pieces.push_back({std::string(without_carriage_return(rest.substr(0, line_feed))), true});
      rest.remove_prefix(line_feed + 1);
    } else if (rest.size() > max_line_bytes_) {
      const auto length = cut_length(rest);
      pieces.push_back({std::string(rest.substr(0, length)), false, true});
      rest.remove_prefix(length);
    } else {
      break;
    }
  }
  // rest views pending_, so the consumed front is erased only after the loop.
  pending_.erase(0, pending_.size() - rest.size());
  return pieces;
}

std::vector<LinePiece> LineSplitter::finish() {
  std::vector<LinePiece> pieces;
  if (!pending_.empty()) pieces.push_back({std::move(pending_), false});
  pending_.clear();
  return pieces;
}

void OutputCollector::append(std::string_view text, bool line_feed_after) {
  if (truncated_) return;
  const auto room = limit_ - text_.size();
  if (text.size() > room) {
    // Steps back to the start of the character that does not fit.
    auto keep = room;
    while (keep > 0 && is_continuation(text[keep])) --keep;
    text_.append(text.substr(0, keep));
    truncated_ = true;
    return;
  }
  text_.append(text);
  if (!line_feed_after) return;
  if (text_.size() < limit_)
    text_.push_back('\n');
  else
    truncated_ = true;
}

}  // namespace zarn::platform::process
