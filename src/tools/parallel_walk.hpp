#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
  const std::filesystem::path& path() const;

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

// `choose` is called from any thread, with the entries walk_tree would report; `threads` is at
// least 1. When no thread can be started the walk runs on the caller's thread.
std::vector<std::string> walk_files_in_parallel(const std::filesystem::path& root, unsigned threads,
                                                const std::function<WalkChoice(const WalkEntry&)>& choose,
                                                const std::function<std::unique_ptr<FileWorker>()>& make_worker,
                                                std::size_t limit);

}  // namespace zarn::tools
