#include "tools/walk.hpp"

#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/fs/unique_fd.hpp"

namespace zarn::tools {

std::vector<ListedEntry> list_directory(const std::filesystem::path& directory, int* kept_fd) {
  std::vector<ListedEntry> listed;
  if (kept_fd != nullptr) *kept_fd = -1;
  DIR* stream = ::opendir(directory.c_str());
  if (!stream) return listed;
  if (kept_fd != nullptr) *kept_fd = ::fcntl(::dirfd(stream), F_DUPFD_CLOEXEC, 0);
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    listed.push_back({std::string(name), entry->d_type});
  }
  ::closedir(stream);
  return listed;
}

EntryType entry_type(const std::filesystem::path& path, unsigned char d_type) {
  switch (d_type) {
    case DT_REG:
      return EntryType::File;
    case DT_DIR:
      return EntryType::Directory;
    case DT_LNK:
      return EntryType::Symlink;
    case DT_UNKNOWN:
      break;
    default:
      return EntryType::Other;
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return EntryType::Other;
  if (S_ISREG(st.st_mode)) return EntryType::File;
  if (S_ISDIR(st.st_mode)) return EntryType::Directory;
  if (S_ISLNK(st.st_mode)) return EntryType::Symlink;
  return EntryType::Other;
}

namespace {

struct Level {
  std::filesystem::path directory;
  std::vector<ListedEntry> entries;
  std::size_t next = 0;
  platform::fs::UniqueFd fd{};
};

// Descriptors kept along the path from the root; deeper directories are reached by their path.
constexpr std::size_t kMaxKeptFds = 64;

Level listed_level(const std::filesystem::path& directory, std::size_t depth) {
  int fd = -1;
  auto entries = list_directory(directory, depth < kMaxKeptFds ? &fd : nullptr);
  return Level{directory, std::move(entries), 0, platform::fs::UniqueFd(fd)};
}

}  // namespace

void walk_tree(const std::filesystem::path& root, const std::function<WalkStep(const WalkEntry&)>& visit) {
  std::vector<Level> stack;
  stack.push_back(listed_level(root, 0));
  std::filesystem::path path;
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.entries.size()) {
      stack.pop_back();
      continue;
    }
    const ListedEntry& listed = level.entries[level.next++];
    path = level.directory / listed.name;
    const EntryType type = entry_type(path, listed.d_type);
    const WalkStep step = visit(WalkEntry{path, listed.name, type, stack.size(), level.fd.get()});
    if (type == EntryType::Directory && step == WalkStep::Continue) stack.push_back(listed_level(path, stack.size()));
  }
}

}  // namespace zarn::tools
