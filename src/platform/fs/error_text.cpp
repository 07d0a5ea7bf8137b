/*
 * Turns error numbers, file-system errors and paths into text; fs_error_text gives the reason
 * alone, without the operation and path that FsError::message puts ahead of it.
 */
#include "platform/fs/error_text.hpp"

#include <system_error>

#include <fmt/format.h>

#include "platform/text/utf8.hpp"

namespace zarn::platform::fs {

std::string os_error_text(int error_number) {
  return fmt::format("{} (os error {})", std::generic_category().message(error_number), error_number);
}

std::string fs_error_text(const FsError& error) {
  if (error.kind == FsError::Kind::Os) return os_error_text(error.error_number);
  return error.detail;
}

std::string display_path(const std::filesystem::path& path) { return text::decode_lossy(path.native()); }

}  // namespace zarn::platform::fs
