/*
 * Builds errors from failed system calls and renders errors as one sentence; for kind Os the
 * reason comes from error_number, for the others from detail.
 */
#include "platform/fs/fs_error.hpp"

#include <system_error>
#include <utility>

namespace zarn::platform::fs {

FsError FsError::os(std::string operation, std::filesystem::path path, int error_number) {
  return FsError{Kind::Os, std::move(operation), std::move(path), error_number, {}};
}

std::string FsError::message() const {
  const std::string reason =
      kind == Kind::Os ? std::generic_category().message(error_number) : detail;
  return "cannot " + operation + " " + path.string() + ": " + reason;
}

}  // namespace zarn::platform::fs
