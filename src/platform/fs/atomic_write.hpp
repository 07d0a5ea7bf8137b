#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/fs/file_note.hpp"
#include "platform/fs/fs_error.hpp"

namespace zarn::platform::fs {

// Replaces the file's content so that readers and crashes see either the old or the new bytes,
// never a mix: a unique temporary file in the same directory is written, synced and renamed over
// the target. An existing target keeps its permission bits; a new one gets 0644 less the umask.
// A symbolic link is followed and its final target replaced; the link stays a link. On failure
// the temporary file is removed and the old file is untouched.
// Hard links to the target are split off (they keep the old content); see write_in_place.
// A note, when given, is written with the new bytes (a file system without notes keeps none).
// `written`, when given, receives the stamp of the new file.
[[nodiscard]] std::expected<void, FsError> atomic_write(const std::filesystem::path& path, std::string_view bytes,
                                                        std::optional<FileNote> note = std::nullopt,
                                                        FileStamp* written = nullptr);

// Content handed over a piece at a time, for files too large to hold twice in memory: the source
// calls the sink with each piece in order.
using ByteSink = std::function<void(std::string_view)>;
using ByteSource = std::function<void(const ByteSink&)>;

// atomic_write of what `source` hands over; after a failed write the later pieces are dropped.
[[nodiscard]] std::expected<void, FsError> atomic_write_pieces(const std::filesystem::path& path,
                                                               const ByteSource& source,
                                                               std::optional<FileNote> note = std::nullopt,
                                                               FileStamp* written = nullptr);

// Makes a new file that is whole or absent: the bytes go to a temporary file beside the first
// candidate, synced, then renamed to the first candidate (attempt 1, 2, ...) that does not exist;
// an existing entry, a dangling link too, is never replaced or followed. `candidate` gives none
// to stop trying (EEXIST). Returns the path made; on failure nothing is left behind.
[[nodiscard]] std::expected<std::filesystem::path, FsError> atomic_create(
                    std::string_view bytes, const std::function<std::optional<std::filesystem::path>(std::uint32_t)>& candidate);

// Whether a file name is one of atomic_write's temporary files: "." + the target's name +
// ".tmp-" + 16 hexadecimal digits.
bool is_atomic_write_temp(std::string_view file_name);

// Removes the temporary files that interrupted atomic writes left in `directory` (not below it)
// and that were last written at least `min_age` ago: a younger one may belong to a write under
// way, here or in another process. Returns how many went; failures are passed over.
std::size_t remove_stale_temp_files(const std::filesystem::path& directory, std::chrono::seconds min_age);

// Truncates and rewrites the file itself (creating it, 0644 less the umask, when missing), then
// syncs. Keeps hard links, owner and inode, but a failure midway leaves a partial file.
enum class FinalLink { Follow, Refuse };
[[nodiscard]] std::expected<void, FsError> write_in_place(const std::filesystem::path& path, std::string_view bytes,
                                                          FinalLink final_link = FinalLink::Follow);

}  // namespace zarn::platform::fs
