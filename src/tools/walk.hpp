#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A depth-first walk in the order the file system lists entries, each directory's contents
// right after the directory. The root is followed when it is a link; nothing below it is.
// Entries that vanish or cannot be read are passed over; the walk never ends early for them.
//
//   walk_tree(root, [&](const WalkEntry& entry) {
//     if (entry.name == ".git") return WalkStep::Skip;
//     if (entry.type == EntryType::File) files.push_back(entry.path());
//     return WalkStep::Continue;
//   });
namespace zarn::tools {

enum class EntryType { File, Directory, Symlink, Other };

// An entry as the walk reports it. Its path is made only when asked for: most entries are passed
// over on their name or their path as text, and a path parses itself into components when made.
class WalkEntry {
 public:
  WalkEntry(std::string_view path_text, std::string_view name, EntryType type, std::size_t depth, int directory_fd)
      : name(name), type(type), depth(depth), directory_fd(directory_fd), text_(path_text) {}

  std::string_view name;  // the last component
  EntryType type;         // as lstat sees it
  std::size_t depth;      // 1 for the root's own entries
  int directory_fd;       // of the directory listing it, for the *at calls with `name` (which
                          // ends in a 0 byte); -1 when not at hand

  // The root joined with the entry's relative path.
  std::string_view path_text() const { return text_; }
  const std::filesystem::path& path() const;

 private:
  std::string_view text_;
  mutable std::optional<std::filesystem::path> path_;
};

// `directory` and `name` joined as a path joins them, into `out`.
void join_path(std::string& out, std::string_view directory, std::string_view name);

enum class WalkStep { Continue, Skip };  // Skip on a directory: do not enter it

struct ListedEntry {
  std::string name;
  unsigned char d_type;  // as readdir gives it
};

// A directory's entries in the order the file system lists them, without "." and ".."; none when
// it cannot be read. The whole listing is read at once, so no directory stream stays open. With
// `kept_fd`, it is given a descriptor of the directory for openat, or -1.
std::vector<ListedEntry> list_directory(const std::filesystem::path& directory, int* kept_fd = nullptr);
// The same for the directory `name` in the one open at `parent_fd`, which spares the kernel a
// lookup of each component of its path; a link there is not followed.
std::vector<ListedEntry> list_directory_at(int parent_fd, const char* name, int* kept_fd = nullptr);

// The type lstat gives `path`, asked only when readdir's `d_type` does not say.
EntryType entry_type(const char* path, unsigned char d_type);

// The root itself is not reported. A root that is not a readable directory yields nothing.
void walk_tree(const std::filesystem::path& root, const std::function<WalkStep(const WalkEntry&)>& visit);

}  // namespace zarn::tools
