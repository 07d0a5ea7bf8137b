#pragma once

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

// Stamps the file's current size and modification time into the note. Returns whether it was kept.
bool write_file_note(int fd, const FileNote& note);

// The note's value when it is there and the file is still as it was when the note was written.
std::optional<std::string> read_file_note(int fd, std::string_view name);

}  // namespace zarn::platform::fs
