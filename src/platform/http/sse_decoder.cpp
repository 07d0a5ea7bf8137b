/*
 * Turns arbitrary byte chunks into server-sent events held in a queue. feed settles the question
 * of a leading BOM, then consume cuts lines, take_line splits them into fields, take_field gathers
 * the event's state and dispatch queues it at a blank line. Text that has no line end yet waits in
 * pending_ for the next chunk. The first size error is stored in failure_ and stops further
 * decoding, while events queued before it can still be taken with next_event.
 */
#include "platform/http/sse_decoder.hpp"

#include <cstring>
#include <limits>

#include "platform/text/utf8.hpp"

namespace zarn::platform::http {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::size_t kKeptEventBytes = std::size_t{64} << 10;

bool is_ascii(std::string_view text) {
  const char* p = text.data();
  std::size_t n = text.size();
  for (; n >= 8; p += 8, n -= 8) {
    // memcpy reads eight bytes at any alignment, and the mask tests the high bit of each, so byte
    // order does not matter.
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if (word & 0x8080808080808080ULL) return false;
  }
  for (; n > 0; ++p, --n) {
    if (static_cast<unsigned char>(*p) & 0x80) return false;
  }
  return true;
}

void append_text(std::string& out, std::string_view bytes) {
  // The ASCII test comes first to spare plain text the full UTF-8 check. Callers pass values from
  // complete lines, so a character cut between chunks is whole again here.
  if (is_ascii(bytes) || text::is_valid_utf8(bytes)) {
    out.append(bytes);
  } else {
    out.append(text::decode_lossy(bytes));
  }
}

std::optional<std::uint64_t> parse_digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so value cannot wrap. With 1844674407370955161 so far, a next
    // digit 5 gives exactly the 64-bit maximum and passes, while 6 is rejected.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::string SseError::message() const {
  switch (kind_) {
    case Kind::Utf8: return "UTF8 error: " + detail_;
    case Kind::Parse: return "Parse error: " + detail_;
    case Kind::Transport: return "Transport error: " + detail_;
  }
  return detail_;
}

SseDecoder::SseDecoder(std::size_t max_event_bytes) : max_event_bytes_(max_event_bytes) {}

[[nodiscard]] std::expected<void, SseError> SseDecoder::feed(std::string_view bytes) {
  if (failure_) return std::unexpected(*failure_);
  if (at_start_) {
    // A BOM may itself arrive split across chunks.
    const std::size_t take = std::min(bytes.size(), kBom.size() - bom_probe_.size());
    bom_probe_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    // Too few bytes to decide: after "\xEF" alone the decoder waits, whereas "da" already differs
    // from a BOM and goes on as text.
    if (bom_probe_.size() < kBom.size() && kBom.starts_with(bom_probe_)) return {};
    at_start_ = false;
    if (bom_probe_ != kBom) consume(bom_probe_);
    bom_probe_.clear();
  }
  consume(bytes);
  if (failure_) return std::unexpected(*failure_);
  return {};
}

[[nodiscard]] std::expected<void, SseError> SseDecoder::finish() {
  if (failure_) return std::unexpected(*failure_);
  if (at_start_) {
    at_start_ = false;
    // An incomplete BOM is ordinary text once the input ends. It still counts against the limit,
    // hence the second look at failure_ below.
    consume(bom_probe_);
    bom_probe_.clear();
  }
  // Drops the unfinished event but leaves the ready queue, the last id and the reconnection time.
  pending_.clear();
  data_.clear();
  event_type_.clear();
  event_retry_.reset();
  event_bytes_ = 0;
  skip_lf_ = false;
  if (failure_) return std::unexpected(*failure_);
  return {};
}

std::optional<SseEvent> SseDecoder::next_event() {
  SseEvent event;
  if (!next_event(event)) return std::nullopt;
  return event;
}

bool SseDecoder::next_event(SseEvent& into) {
  if (next_ready_ == ready_count_) return false;
  SseEvent& slot = ready_[next_ready_++];
  // The swap leaves the caller's old strings in the slot as spare room; dispatch overwrites their
  // contents before the slot is read again.
  into.event.swap(slot.event);
  into.data.swap(slot.data);
  into.id.swap(slot.id);
  into.retry = slot.retry;
  // A rare huge event's room is not kept for the rest of the stream.
  if (slot.data.capacity() > kKeptEventBytes) std::string().swap(slot.data);
  // Slots are reused from the front only once the queue is empty, so taking events never shifts
  // the remaining ones.
  if (next_ready_ == ready_count_) next_ready_ = ready_count_ = 0;
  return true;
}

void SseDecoder::consume(std::string_view bytes) {
  const char* const base = bytes.data();
  const std::size_t size = bytes.size();
  std::size_t pos = 0;
  // An empty chunk must leave the flag set, because the LF may still follow in a later one.
  if (skip_lf_ && size > 0) {
    if (base[0] == '\n') pos = 1;
    skip_lf_ = false;
  }
  // Most streams end lines with LF alone; look for CR only in chunks that have one.
  const bool has_cr = pos < size && std::memchr(base + pos, '\r', size - pos) != nullptr;
  while (pos < size && !failure_) {
    const auto* lf = static_cast<const char*>(std::memchr(base + pos, '\n', size - pos));
    const std::size_t lf_at = lf != nullptr ? static_cast<std::size_t>(lf - base) : size;
    std::size_t cr_at = size;
    if (has_cr) {
      // The search stops at the LF, so a CR belonging to a later line is not taken for this one's
      // end.
      if (const auto* cr = static_cast<const char*>(std::memchr(base + pos, '\r', lf_at - pos))) {
        cr_at = static_cast<std::size_t>(cr - base);
      }
    }
    std::size_t end = 0;
    std::size_t next = 0;
    if (cr_at < lf_at) {
      end = cr_at;
      if (cr_at + 1 < size) {
        next = cr_at + 1 + (base[cr_at + 1] == '\n' ? 1 : 0);
      } else {
        next = size;
        skip_lf_ = true;
      }
    } else if (lf_at < size) {
      end = lf_at;
      next = lf_at + 1;
    } else {
      pending_.append(base + pos, size - pos);
      // A comment is dropped whole: keep only the colon that says so, so that a long one costs
      // no memory and counts against no limit, however the stream is cut.
      if (pending_.front() == ':') {
        pending_.resize(1);
      } else {
        // Checking the unfinished line here stops a line that never ends from growing pending_
        // without bound.
        check_size(pending_.size());
      }
      return;
    }
    const std::string_view piece(base + pos, end - pos);
    if (pending_.empty()) {
      take_line(piece);
    } else {
      pending_.append(piece);
      take_line(pending_);
      pending_.clear();
    }
    pos = next;
  }
}

void SseDecoder::take_line(std::string_view line) {
  if (line.empty()) {
    dispatch();
    return;
  }
  if (line.front() == ':') return;
  // Line ends are not counted: "data: 1234\n" adds 10. The sum runs over the event's lines until
  // dispatch resets it.
  event_bytes_ += line.size();
  check_size(0);
  if (failure_) return;
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) {
    take_field(line, {});
    return;
  }
  std::string_view value = line.substr(colon + 1);
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  take_field(line.substr(0, colon), value);
}

void SseDecoder::take_field(std::string_view field, std::string_view value) {
  if (field == "data") {
    append_text(data_, value);
    // The newline also marks that a data line was seen: a bare "data" leaves "\n", which dispatch
    // turns into an event with empty data rather than no event.
    data_.push_back('\n');
  } else if (field == "event") {
    event_type_.clear();
    append_text(event_type_, value);
  } else if (field == "id") {
    // An empty id passes this test and clears the last one; an id containing NUL leaves it as it
    // was.
    if (value.find('\0') == std::string_view::npos) {
      last_id_.clear();
      append_text(last_id_, value);
    }
  } else if (field == "retry") {
    if (const auto milliseconds = parse_digits(value)) {
      // reconnection_time_ outlasts the event, while event_retry_ goes with the current one alone.
      reconnection_time_ = milliseconds;
      event_retry_ = milliseconds;
    }
  }
}

void SseDecoder::dispatch() {
  event_bytes_ = 0;
  const std::optional<std::uint64_t> retry = event_retry_;
  event_retry_.reset();
  // Without data nothing is queued, and the event name must not leak into the next event.
  if (data_.empty()) {
    event_type_.clear();
    return;
  }
  data_.pop_back();
  if (ready_count_ == ready_.size()) ready_.emplace_back();
  SseEvent& slot = ready_[ready_count_++];
  // Swapped rather than moved, so that data_ and event_type_ take the slot's old room.
  if (event_type_.empty()) {
    slot.event.assign(kUnnamedEvent);
  } else {
    slot.event.swap(event_type_);
  }
  slot.data.swap(data_);
  slot.id.assign(last_id_);
  slot.retry = retry;
  // After the swap data_ holds the slot's stale text, which would otherwise begin the next event.
  data_.clear();
  event_type_.clear();
}

void SseDecoder::check_size(std::size_t pending_bytes) {
  // Reaching the limit exactly is allowed, and an earlier failure is not replaced.
  if (failure_ || event_bytes_ + pending_bytes <= max_event_bytes_) return;
  failure_ = SseError(SseError::Kind::Parse, "event exceeds " + std::to_string(max_event_bytes_) + " bytes");
}

}  // namespace zarn::platform::http
