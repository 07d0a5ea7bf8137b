#pragma once

#include <filesystem>
#include <string>

#include "platform/fs/fs_error.hpp"

// How system failures and paths appear in the texts the program shows and the models read.
namespace zarn::platform::fs {

// "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

// The reason part of a file-system failure: os_error_text for system errors, else the detail.
std::string fs_error_text(const FsError& error);

// A path as text; bytes that are not UTF-8 become U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace zarn::platform::fs
