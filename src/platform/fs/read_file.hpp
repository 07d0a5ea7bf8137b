#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// The first head_bytes of a regular file no larger than max_file_bytes (larger ones are refused
// with TooLarge unread), with the file's note of that name (see file_note.hpp), taken after the
// bytes so that a file changed while it was read has none.
struct FileHead {
  std::string bytes;
  bool whole = false;  // the bytes are the whole file
  std::optional<std::string> note;
};
[[nodiscard]] std::expected<FileHead, FsError> read_file_head(const std::filesystem::path& path, std::size_t head_bytes,
                                                              std::size_t max_file_bytes, std::string_view note_name);

}  // namespace zarn::platform::fs
