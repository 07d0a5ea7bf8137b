// libFuzzer target for the parser, the record reader and the edits: `scripts/fuzz toml_fuzz`.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "platform/toml/edit.hpp"
#include "platform/toml/reader.hpp"

using namespace zarn::platform::toml;

// Any input may be refused, but a broken promise traps so that libFuzzer records a crash: error
// offsets stay within the text, and an accepted document prints back exactly. Reader and edit
// results are discarded.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto document = parse(text);
  if (!document) {
    if (document.error().offset() > text.size()) __builtin_trap();
    return 0;
  }
  if (document->print() != text) __builtin_trap();
  (void)read<std::map<std::string, Value>>(*document, {.key_order = KeyOrder::sorted});
  for (const Section& section : document->sections()) {
    // Sections with an empty path or an indexed last step are passed over; the first other one is
    // tried, then the loop ends.
    if (section.path.empty() || section.path.back().index) continue;
    KeyPath path;
    for (const auto& step : section.path) path.push_back(step.key);
    if (auto range = find_table(*document, path)) (void)remove_range(*document, *range);
    break;
  }
  return 0;
}
