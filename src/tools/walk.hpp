#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

// A depth-first walk in the order the file system lists entries, each directory's contents
// right after the directory. The root is followed when it is a link; nothing below it is.
// Entries that vanish or cannot be read are passed over; the walk never ends early for them.
//
//   walk_tree(root, [&](const WalkEntry& entry) {
//     if (entry.name == ".git") return WalkStep::Skip;
//     if (entry.type == EntryType::File) files.push_back(entry.path);
//     return WalkStep::Continue;
//   });
namespace zarn::tools {

enum class EntryType { File, Directory, Symlink, Other };

struct WalkEntry {
  const std::filesystem::path& path;  // the root joined with the entry's relative path
  std::string_view name;              // the last component
  EntryType type;                     // as lstat sees it
  std::size_t depth;                  // 1 for the root's own entries
};

enum class WalkStep { Continue, Skip };  // Skip on a directory: do not enter it

// The root itself is not reported. A root that is not a readable directory yields nothing.
void walk_tree(const std::filesystem::path& root, const std::function<WalkStep(const WalkEntry&)>& visit);

}  // namespace zarn::tools
