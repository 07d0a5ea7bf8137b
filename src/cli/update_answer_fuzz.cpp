// libFuzzer target for the package registry's answer to the update check:
// `scripts/fuzz update_answer_fuzz`.
//
// Whatever the registry sends, a version it names is shown only when it is a plain version
// text, and comparing it never fails.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/update_check.hpp"
#include "platform/fuzz/check.hpp"

using namespace zarn::cli;
using zarn::platform::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto version = version_in_registry_answer(body);
  if (!version) return 0;
  (void)compare_versions("1.2.3", *version);
  (void)compare_versions(*version, *version);
  if (!is_showable_version(*version)) return 0;
  require(version->size() <= 64);
  require(compare_versions(*version, *version) != VersionOrder::Older);
  require(update_notice(*version, "1.2.3").find(*version) != std::string::npos);
  return 0;
}
