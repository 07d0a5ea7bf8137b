// libFuzzer target for reading session files back: `scripts/fuzz session_reader_fuzz`.
//
// What loads must survive a save: writing the file again and reading that gives the same
// records, and the second text equals the first. The outline a listing takes from a file's head
// and its count note, for any cut of the bytes, is what the full load gives or nothing.
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <source_location>
#include <string>

#include "platform/fuzz/check.hpp"
#include "core/persistence/session_file.hpp"
#include "core/persistence/session_reader.hpp"
#include "core/persistence/session_reader_test_support.hpp"
#include "platform/text/utf8.hpp"

namespace {

using namespace zarn::core::persistence;

using zarn::platform::fuzz::require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto file = parse_session_text(text);
  if (!file) {
    require(!file.error().message().empty());
    return 0;
  }
  (void)conversation_from(*file);
  const std::string note = session_count_note(file->messages.size());
  for (const std::size_t cut : {size, size / 2, size / 7}) {
    const zarn::platform::fs::FileHead head{text.substr(0, cut), cut == size, note};
    if (auto outline = outline_from_head(head); outline && zarn::platform::text::is_valid_utf8(text)) {
      require(*outline == outline_of(*file));
    }
  }
  // load_session_file turns away what is not UTF-8 before parsing, and the writer relies on it.
  if (!zarn::platform::text::is_valid_utf8(text)) return 0;

  const std::string saved = session_file_text(*file);
  require(zarn::platform::text::is_valid_utf8(saved));
  auto again = parse_session_text(saved);
  if (!again) {
    std::fprintf(stderr, "saved text does not load: %s\n%s\n", again.error().message().c_str(), saved.c_str());
    std::abort();
  }
  require(*again == *file);
  require(session_file_text(*again) == saved);
  return 0;
}
