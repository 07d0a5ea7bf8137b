#pragma once

#include "platform/fs/error_text.hpp"

// The tools name the platform's error and path texts as their own.
namespace zarn::tools {

using platform::fs::display_path;
using platform::fs::fs_error_text;
using platform::fs::os_error_text;

}  // namespace zarn::tools
