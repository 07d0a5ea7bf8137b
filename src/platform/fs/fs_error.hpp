#pragma once

#include <cerrno>
#include <filesystem>
#include <string>

namespace zarn::platform::fs {

// A failed file operation: what was tried on which path and why.
//
//   if (!written) show(written.error().message());  // "cannot rename /p/a.toml: Permission denied"
//   if (read.error().is_not_found()) use_defaults();
struct FsError {
  enum class Kind {
    Os,              // a system call failed; error_number holds errno
    NotRegularFile,  // a FIFO, device, directory or socket where a file was expected
    TooLarge,        // larger than the caller's limit
  };
  Kind kind = Kind::Os;
  std::string operation;  // verb: "open", "write", "rename", "read", ...
  std::filesystem::path path;
  int error_number = 0;
  std::string detail;  // for the kinds other than Os

  static FsError os(std::string operation, std::filesystem::path path, int error_number);

  std::string message() const;
  bool is_not_found() const { return kind == Kind::Os && error_number == ENOENT; }
};

}  // namespace zarn::platform::fs
