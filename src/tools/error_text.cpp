/*
 * Builds the error and path texts used in tool messages; error number 2, for example, becomes "No
 * such file or directory (os error 2)".
 */
#include "tools/error_text.hpp"

#include <system_error>

#include <fmt/format.h>

#include "platform/text/utf8.hpp"

namespace zarn::tools {

std::string os_error_text(int error_number) {
  return fmt::format("{} (os error {})", std::generic_category().message(error_number), error_number);
}

std::string fs_error_text(const platform::fs::FsError& error) {
  // Only the Os kind carries a meaningful number; others bring finished text.
  if (error.kind == platform::fs::FsError::Kind::Os) return os_error_text(error.error_number);
  return error.detail;
}

std::string display_path(const std::filesystem::path& path) {
  return platform::text::decode_lossy(path.native());
}

}  // namespace zarn::tools
