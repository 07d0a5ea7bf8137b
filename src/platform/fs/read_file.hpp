#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include "platform/fs/fs_error.hpp"

namespace zarn::platform::fs {

struct BoundedRead {
  std::string bytes;
  bool truncated = false;  // the file holds more than the bytes returned
};

enum class OverLimit {
  Truncate,  // return the first max_bytes with truncated = true
  Refuse,    // fail with FsError::Kind::TooLarge
};

// Reads a regular file up to max_bytes. FIFOs, devices, sockets and directories are refused with
// FsError::Kind::NotRegularFile without blocking on them.
//
//   auto read = read_file_bounded(path, 1 << 20);
//   if (read && read->truncated) note("file cut at 1 MiB");
[[nodiscard]] std::expected<BoundedRead, FsError> read_file_bounded(const std::filesystem::path& path,
                                                                    std::size_t max_bytes,
                                                                    OverLimit over_limit = OverLimit::Truncate);

}  // namespace zarn::platform::fs
