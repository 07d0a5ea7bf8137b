#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zarn::platform::fs {

// A short text kept with a file in a user extended attribute, tied to the size and modification
// time the file has when the note is written: any later write, truncation or touch of the file
// outdates it, and it no longer reads back. A copy that keeps attributes and times keeps it, as
// it keeps the bytes it describes. File systems without user attributes keep no note; callers
// then work the answer out from the bytes.
struct FileNote {
  std::string_view name;   // without the "user." namespace
  std::string_view value;
};

// How a file was last written, as the note stamps it: any write moves the size or the time, and a
// copy that keeps the times is the same file still.
struct FileStamp {
  long long size = 0;
  long long mtime_seconds = 0;
  long mtime_nanoseconds = 0;
  bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> file_stamp(int fd);
// Of what the path names now, links followed; none when it names nothing.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// Stamps the file's current size and modification time into the note. Returns whether it was kept.
bool write_file_note(int fd, const FileNote& note);

// The note's value when it is there and the file is still as it was when the note was written.
std::optional<std::string> read_file_note(int fd, std::string_view name);

}  // namespace zarn::platform::fs
