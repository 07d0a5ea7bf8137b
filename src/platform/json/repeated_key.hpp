#pragma once

#include <optional>
#include <string>
#include <string_view>

// parse_json keeps the last value of a key given twice in one object; a reader that must not
// guess which one was meant refuses the document instead:
//
//   if (auto key = first_repeated_key(text)) return fail("duplicate field `" + *key + "`");
namespace zarn::platform::json {

// The first key that one object of the document holds twice, at any depth; none when every
// object's keys differ or the text is no JSON document.
std::optional<std::string> first_repeated_key(std::string_view text);

}  // namespace zarn::platform::json
