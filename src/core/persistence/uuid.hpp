#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zarn::core::persistence {

using UuidBytes = std::array<std::uint8_t, 16>;

// The lower-case hyphenated text of a version-4 UUID made from these bytes: the version and
// variant bits are set, the other 122 bits kept. "xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx".
std::string uuid_v4_text(UuidBytes bytes);

// A random version-4 UUID, the bytes from the kernel's entropy source.
std::string random_uuid_v4();

}  // namespace zarn::core::persistence
