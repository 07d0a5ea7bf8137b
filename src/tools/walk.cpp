/*
 * Lists directories and walks a tree depth-first with a stack of its own instead of recursion.
 * walk_tree keeps one Level per directory being worked through: each round takes the next entry of
 * the top level, settles its type, hands it to the visitor and, if told to continue, pushes a
 * level for that directory. A level's listing is read whole before its first entry is reported, so
 * its descriptor serves only to open children and to be lent to the visitor.
 */
#include "tools/walk.hpp"

#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/unique_fd.hpp"

namespace zarn::tools {

// Built on the first call and kept, so later calls return the same object; the reference is good
// only as long as the entry.
const std::filesystem::path& WalkEntry::path() const {
  if (!path_) path_.emplace(text_);
  return *path_;
}

void join_path(std::string& out, std::string_view directory, std::string_view name) {
  out.assign(directory);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
}

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;

// The entries of the directory open at `fd`, read straight from the kernel: a directory stream
// would cost an fstat, and a descriptor kept beside it a dup and a second close.
std::vector<ListedEntry> read_entries(int fd) {
  std::vector<ListedEntry> listed;
  alignas(dirent64) char buffer[32 * 1024];
  // 0 means the end and a negative result an error; both end the loop, so a failure midway keeps
  // the entries read so far.
  for (ssize_t got; (got = ::getdents64(fd, buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      // Records differ in length. The step comes before the `continue` below, or "." would be read
      // again forever.
      at += entry->d_reclen;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      listed.push_back({std::string(name), entry->d_type});
    }
  }
  return listed;
}

std::vector<ListedEntry> listed_and_kept(int fd, int* kept_fd) {
  if (kept_fd != nullptr) *kept_fd = -1;
  if (fd < 0) return {};
  auto listed = read_entries(fd);
  if (kept_fd != nullptr) {
    *kept_fd = fd;
  } else {
    ::close(fd);
  }
  return listed;
}

}  // namespace

std::vector<ListedEntry> list_directory(const std::filesystem::path& directory, int* kept_fd) {
  return listed_and_kept(::open(directory.c_str(), kDirectoryFlags), kept_fd);
}

std::vector<ListedEntry> list_directory_at(int parent_fd, const char* name, int* kept_fd) {
  // With O_NOFOLLOW a name that has meanwhile become a link fails to open, which gives an empty
  // listing.
  return listed_and_kept(::openat(parent_fd, name, kDirectoryFlags | O_NOFOLLOW), kept_fd);
}

EntryType entry_type(const char* path, unsigned char d_type) {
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
  if (::lstat(path, &st) != 0) return EntryType::Other;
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

// Below the root a directory is opened by its name in its parent's descriptor where that is kept.
Level listed_level(const std::filesystem::path& directory, std::size_t depth, const Level* parent = nullptr,
                   const std::string* name = nullptr) {
  int fd = -1;
  // Depths 0 to 63 keep a descriptor. Depth 64 is still opened through its parent's but keeps
  // none, so depth 65 is opened by path.
  int* kept = depth < kMaxKeptFds ? &fd : nullptr;
  auto entries = parent != nullptr && parent->fd.valid() ? list_directory_at(parent->fd.get(), name->c_str(), kept)
                                                         : list_directory(directory, kept);
  return Level{directory, std::move(entries), 0, platform::fs::UniqueFd(fd)};
}

}  // namespace

void walk_tree(const std::filesystem::path& root, const std::function<WalkStep(const WalkEntry&)>& visit) {
  std::vector<Level> stack;
  stack.push_back(listed_level(root, 0));
  std::string text;
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.entries.size()) {
      stack.pop_back();
      continue;
    }
    const ListedEntry& listed = level.entries[level.next++];
    join_path(text, level.directory.native(), listed.name);
    const EntryType type = entry_type(text.c_str(), listed.d_type);
    const WalkEntry entry(text, listed.name, type, stack.size(), level.fd.get());
    const WalkStep step = visit(entry);
    if (type == EntryType::Directory && step == WalkStep::Continue) {
      // The new level is complete before push_back may move the stack's elements, so `level` and
      // `listed` are still valid as arguments; neither may be used after it. The stack size is the
      // new depth: 1 below the root.
      stack.push_back(listed_level(entry.path(), stack.size(), &level, &listed.name));
    }
  }
}

}  // namespace zarn::tools
