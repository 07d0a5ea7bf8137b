#pragma once

#include <cstdio>
#include <cstdlib>
#include <source_location>

// For fuzz targets: a failed invariant aborts naming its line, since the stack alone shows only
// the target's entry point.
namespace zarn::platform::fuzz {

inline void require(bool condition, std::source_location where = std::source_location::current()) {
  if (condition) return;
  std::fprintf(stderr, "check failed: %s:%u\n", where.file_name(), static_cast<unsigned>(where.line()));
  std::abort();
}

}  // namespace zarn::platform::fuzz
