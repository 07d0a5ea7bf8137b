// libFuzzer target for parse_json_lenient: `scripts/fuzz json_lenient_fuzz`. It reads whatever
// parse_json reads as parse_json does; what it reads besides has only valid UTF-8 in its strings
// and keys, and each cut end it tells stands in its string as U+FFFD.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/fuzz/check.hpp"
#include "platform/json/json.hpp"
#include "platform/json/lenient.hpp"
#include "platform/text/utf8.hpp"

namespace {

using namespace zarn::platform::json;
using zarn::platform::fuzz::require;
using zarn::platform::text::is_valid_utf8;
using zarn::platform::text::kReplacementCharacter;

// Every string and key valid UTF-8; the number of strings, for the cut ends to fit in.
std::size_t check_strings(const nlohmann::json& value) {
  if (value.is_string()) {
    require(is_valid_utf8(value.get_ref<const std::string&>()));
    return 1;
  }
  std::size_t strings = 0;
  if (value.is_object()) {
    for (auto member = value.begin(); member != value.end(); ++member) require(is_valid_utf8(member.key()));
  }
  if (value.is_structured()) {
    for (const auto& element : value) strings += check_strings(element);
  }
  return strings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto strict = parse_json(text, 16);
  const auto lenient = parse_json_lenient(text, 16);
  if (strict) {
    require(lenient.has_value() && lenient->value == *strict && lenient->cut.empty());
    return 0;
  }
  if (!lenient) {
    require(lenient.error().message() == strict.error().message());
    return 0;
  }
  require(strict.error().kind == JsonError::Kind::Syntax);
  require(lenient->cut.size() <= check_strings(lenient->value));
  for (const auto& cut : lenient->cut) {
    require(cut.leading_low != 0 || cut.trailing_high != 0);
    require(lenient->cut_of(*cut.text) == &cut);
    if (cut.leading_low != 0) require(cut.text->starts_with(kReplacementCharacter));
    if (cut.trailing_high != 0) require(cut.text->ends_with(kReplacementCharacter));
  }
  return 0;
}
