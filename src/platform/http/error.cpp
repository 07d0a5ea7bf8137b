/*
 * Builds the error values of the HTTP module and names the deadlines for display.
 */
#include "platform/http/error.hpp"

#include <utility>

namespace zarn::platform::http {

std::string_view to_string(TimeoutKind which) {
  switch (which) {
    case TimeoutKind::Head: return "head";
    case TimeoutKind::Total: return "total";
    case TimeoutKind::Idle: return "idle";
  }
  return "unknown";
}

HttpError::HttpError(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

HttpError HttpError::timeout(TimeoutKind which, std::string message) {
  HttpError error(ErrorKind::Timeout, std::move(message));
  // The constructor leaves timeout_ empty, so it is filled here to keep timeout_kind() set for
  // these errors.
  error.timeout_ = which;
  return error;
}

}  // namespace zarn::platform::http
