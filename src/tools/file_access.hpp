#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

// Reading and replacing the files the tools work on. Only regular files: a FIFO or device is
// refused at once instead of blocking the call. Errors are the reason texts shown to the models.
namespace zarn::tools {

// What identifies one version of a file: a write by someone else changes at least one of these.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;

  bool operator==(const FileStamp&) const = default;
};

struct FileSnapshot {
  std::string bytes;
  FileStamp stamp;
};

// The whole file, refused beyond `max_bytes`, with the stamp taken from the open descriptor.
[[nodiscard]] std::expected<FileSnapshot, std::string> read_regular_file(const std::filesystem::path& path,
                                                                         std::uintmax_t max_bytes);

// The stamp of what `path` names now (links followed); the error text when it cannot be read.
[[nodiscard]] std::expected<FileStamp, std::string> current_stamp(const std::filesystem::path& path);

// Replaces the file's bytes atomically (temporary file, fsync, rename; mode kept), so a failure
// leaves the old content. A file with several hard links is rewritten in place instead, which
// keeps the links joined. Creates the file when it is missing. `path` must be resolved already:
// a symbolic link as its last component is refused, never followed. Reads do not follow one
// either.
[[nodiscard]] std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace zarn::tools
