#include "platform/runtime/error.hpp"

#include <cstring>

namespace zarn::platform::runtime {

RuntimeError RuntimeError::from_errno(std::string_view what, int err) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not live in `buffer`.
  const char* text = strerror_r(err, buffer, sizeof buffer);
  std::string detail(what);
  detail += ": ";
  detail += text;
  return RuntimeError{std::move(detail)};
}

}  // namespace zarn::platform::runtime
