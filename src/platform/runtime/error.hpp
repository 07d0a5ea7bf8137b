#pragma once

#include <string>
#include <string_view>

namespace zarn::platform::runtime {

// A failure of the runtime layer itself (an eventfd or a thread that could not be created).
struct RuntimeError {
  std::string detail;

  // "what: strerror(err)".
  static RuntimeError from_errno(std::string_view what, int err);

  const std::string& message() const { return detail; }
};

}  // namespace zarn::platform::runtime
