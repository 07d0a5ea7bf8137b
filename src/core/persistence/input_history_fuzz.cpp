// libFuzzer target for reading the input history file back: `scripts/fuzz input_history_fuzz`.
//
// Every entry read is written back as one line that reads as the same entry (an entry ending in
// a carriage return loses it, as the reader drops one before the line feed).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/persistence/input_history.hpp"
#include "platform/fuzz/check.hpp"

using namespace zarn::core::persistence;
using zarn::platform::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const std::string& entry : parse_history_text(text)) {
    require(!entry.empty());
    const std::string line = escape_history_line(entry);
    require(line.find('\n') == std::string::npos);
    if (entry.ends_with('\r')) continue;
    require(parse_history_text(line + "\n") == std::vector<std::string>{entry});
  }
  return 0;
}
