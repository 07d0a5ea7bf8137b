#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "tools/walk.hpp"

// walk_tree's files handled on several threads: directories are listed and files handled by
// whichever thread is free, and what each file gives comes back in walk_tree's order, exactly as
// a walk of one file after another would give it. Once the files in walk order up to some point
// have given `limit` lines, nothing after it is looked at.
//
//   auto lines = walk_files_in_parallel(root, 8, choose, [&] { return std::make_unique<Searcher>(); }, 100);
namespace zarn::tools {

enum class WalkChoice {
  Skip,      // a directory not entered, or a file passed over
  Continue,  // a directory entered; a file passed over
  Take,      // a file handed to a worker (a directory is entered)
  TakeHere,  // a file handed to the worker of the thread that listed it, right after the listing:
             // for work too small to be worth a task of its own (a directory is entered)
};

// A file as the walk hands it over: opened by its name in its directory's descriptor, which spares
// the kernel a lookup of every component of its path, and its whole path made only when asked.
class WalkedFile {
 public:
  explicit WalkedFile(std::filesystem::path path) : path_(std::move(path)), name_(path_->c_str()) {}
  WalkedFile(int directory_fd, const std::filesystem::path& directory, const std::string& name)
      : directory_fd_(directory_fd), directory_(&directory), name_(name.c_str()) {}
  WalkedFile(const WalkedFile&) = delete;
  WalkedFile& operator=(const WalkedFile&) = delete;

  // open(2)'s result: by name where the directory's descriptor is known, else by the whole path.
  int open(int flags) const;
  // lstat(2)'s result, found the same way.
  int stat(struct stat& st) const;
  const std::filesystem::path& path() const;
  // The path of the file's directory, when it was handed over with its name; null otherwise.
  const std::filesystem::path* directory() const { return directory_; }
  std::string_view name() const { return name_; }

 private:
  int directory_fd_ = -1;
  const std::filesystem::path* directory_ = nullptr;
  mutable std::optional<std::filesystem::path> path_;
  const char* name_;
};

// One per thread: the lines one file gives, appended to `out`.
class FileWorker {
 public:
  virtual ~FileWorker() = default;
  virtual void handle(const WalkedFile& file, std::vector<std::string>& out) = 0;
};

// The threads a directory search uses: one per processor this process may run on, at most 8 and
// at most `max_threads`, and at least 1.
unsigned search_threads(std::uint64_t max_threads);

// `choose` is called from any thread, with the entries walk_tree would report; `threads` is at
// least 1, the caller's included, and the others are started only once tasks wait for them. When
// no thread can be started the walk runs on the caller's thread.
std::vector<std::string> walk_files_in_parallel(const std::filesystem::path& root, unsigned threads,
                                                const std::function<WalkChoice(const WalkEntry&)>& choose,
                                                const std::function<std::unique_ptr<FileWorker>()>& make_worker,
                                                std::size_t limit);

}  // namespace zarn::tools
