// libFuzzer target for the terminal input parser: `scripts/fuzz input_parser_fuzz`.
//
// Input layout: one byte N (taken mod 16), then N two-byte split offsets, then the terminal
// bytes. The bytes fed in those pieces must give exactly the events of the bytes fed at once.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/fuzz/check.hpp"
#include "platform/runtime/clock_test_support.hpp"
#include "platform/text/utf8.hpp"
#include "platform/terminal/input_parser.hpp"

namespace {

using namespace std::chrono_literals;
using zarn::platform::fuzz::require;
using zarn::platform::terminal::InputEvent;
using zarn::platform::terminal::InputParser;
using zarn::platform::terminal::Key;
using zarn::platform::terminal::KeyEvent;
using zarn::platform::terminal::PasteEvent;

void append(std::vector<InputEvent>& to, const std::vector<InputEvent>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

// Flushes after every time-out and checks that nothing stays held.
void finish(InputParser& parser, InputParser::MonoTime now, std::vector<InputEvent>& events) {
  append(events, parser.flush_timeout(now + InputParser::kPasteTimeout + 1ms));
  require(parser.idle());
  require(!parser.pending_deadline().has_value());
}

void check_event(const InputEvent& event) {
  if (const auto* paste = std::get_if<PasteEvent>(&event)) {
    require(zarn::platform::text::is_valid_utf8(paste->text));
  } else if (const auto* key = std::get_if<KeyEvent>(&event)) {
    if (key->key == Key::Character) {
      require(key->character <= 0x10FFFF && (key->character < 0xD800 || key->character > 0xDFFF));
    } else {
      require(key->character == 0);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t split_count = data[0] % 16;
  const std::size_t header = 1 + 2 * split_count;
  if (size < header) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data + header), size - header);

  std::vector<std::size_t> splits;
  for (std::size_t i = 0; i < split_count; ++i) {
    const std::size_t raw = static_cast<std::size_t>(data[1 + 2 * i]) << 8 | data[2 + 2 * i];
    splits.push_back(input.empty() ? 0 : raw % (input.size() + 1));
  }
  std::sort(splits.begin(), splits.end());
  splits.push_back(input.size());

  const zarn::platform::runtime::ManualClock clock;
  const auto now = clock.now_monotonic();

  InputParser whole;
  std::vector<InputEvent> expected = whole.feed(input, now);
  finish(whole, now, expected);

  InputParser pieces;
  std::vector<InputEvent> got;
  std::size_t from = 0;
  for (const std::size_t to : splits) {
    append(got, pieces.feed(input.substr(from, to - from), now));
    // Just before the deadline nothing may come out early.
    if (const auto deadline = pieces.pending_deadline()) {
      require(pieces.flush_timeout(*deadline - 1ns).empty());
    }
    from = to;
  }
  finish(pieces, now, got);

  require(got == expected);
  for (const auto& event : got) check_event(event);
  return 0;
}
