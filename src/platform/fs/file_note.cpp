/*
 * Keeps a short text in an extended attribute behind a prefix made from the file's size and
 * modification time. Writing puts the current prefix ahead of the value; reading builds the prefix
 * afresh and returns the rest only if the stored text starts with it. Storing an attribute does
 * not move the modification time, so a note does not outdate itself.
 */
#include "platform/fs/file_note.hpp"

#include <array>
#include <cstddef>

#include <sys/stat.h>
#include <sys/xattr.h>

namespace zarn::platform::fs {
namespace {

// Notes are short: a stamp and a few fields.
constexpr std::size_t kMaxNoteBytes = 256;

std::string attribute_name(std::string_view name) { return "user." + std::string(name); }

// "<size> <mtime seconds> <mtime nanoseconds> " ahead of the value.
std::optional<std::string> stamp_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  // Size 10 at 5 s and 7 ns gives "10 5 7 "; without the last space it would also match a note
  // stamped "10 5 70 ".
  return std::to_string(st.st_size) + ' ' + std::to_string(st.st_mtim.tv_sec) + ' ' +
         std::to_string(st.st_mtim.tv_nsec) + ' ';
}

FileStamp stamp_from(const struct stat& st) {
  return FileStamp{.size = static_cast<long long>(st.st_size), .mtime_seconds = static_cast<long long>(st.st_mtim.tv_sec),
                   .mtime_nanoseconds = st.st_mtim.tv_nsec};
}

}  // namespace

std::optional<FileStamp> file_stamp(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return stamp_from(st);
}

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return stamp_from(st);
}

bool write_file_note(int fd, const FileNote& note) {
  auto stamp = stamp_of(fd);
  if (!stamp) return false;
  const std::string text = *stamp + std::string(note.value);
  // The limit covers stamp and value together, because a longer attribute would not fit the buffer
  // in read_file_note and fgetxattr would fail.
  if (text.size() > kMaxNoteBytes) return false;
  return ::fsetxattr(fd, attribute_name(note.name).c_str(), text.data(), text.size(), 0) == 0;
}

std::optional<std::string> read_file_note(int fd, std::string_view name) {
  std::array<char, kMaxNoteBytes> buffer{};
  const ssize_t length = ::fgetxattr(fd, attribute_name(name).c_str(), buffer.data(), buffer.size());
  if (length <= 0) return std::nullopt;
  const std::string_view text(buffer.data(), static_cast<std::size_t>(length));
  auto stamp = stamp_of(fd);
  if (!stamp || !text.starts_with(*stamp)) return std::nullopt;
  return std::string(text.substr(stamp->size()));
}

}  // namespace zarn::platform::fs
