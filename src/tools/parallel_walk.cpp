#include "tools/parallel_walk.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sched.h>

#include "platform/fs/unique_fd.hpp"

namespace zarn::tools {
namespace {

namespace stdfs = std::filesystem;

constexpr unsigned kMaxSearchThreads = 8;

struct Node;

// One entry of a listed directory that the walk keeps: a file to handle or a directory entered.
// Only the name is kept: a path per file, with its parsed components, would be most of the
// walk's memory over a large tree.
struct Item {
  std::string name;
  bool is_directory = false;
  Node* directory = nullptr;  // once the directory has its node
  bool here = false;  // a file handled right after the listing
  std::vector<std::string> lines{};
  bool done = false;  // a file handled
};

struct Node {
  stdfs::path path;
  std::size_t depth;  // of its entries: 1 for the root's own
  Node* parent = nullptr;             // none for the root
  const std::string* name = nullptr;  // in the parent, where it is opened by this name
  std::vector<Item> items{};
  bool listed = false;
  platform::fs::UniqueFd fd{};  // kept open while its files are left to handle or its directories to list
  std::size_t left = 0;
};

struct Task {
  Node* list = nullptr;  // a directory to list, or
  Item* file = nullptr;  // a file to handle, in
  Node* parent = nullptr;
};

// The tree as far as it is known, a node per directory and its kept entries in listing order.
// Tasks are taken from the front and a listing's tasks go to the front in their order, so the
// threads work roughly in walk order and an early limit is reached early. A cursor follows the
// walk order through what is finished and counts its lines, so the walk stops once the first
// `limit` lines in walk order are known.
class Walk {
 public:
  Walk(const std::function<WalkChoice(const WalkEntry&)>& choose,
       const std::function<std::unique_ptr<FileWorker>()>& make_worker, std::size_t limit, unsigned threads)
      : choose_(choose), make_worker_(make_worker), limit_(limit), threads_(threads) {}

  std::vector<std::string> run(const stdfs::path& root) {
    Node& top = nodes_.emplace_back(Node{.path = root, .depth = 1});
    tasks_.push_back(Task{.list = &top});
    cursor_.emplace_back(&top, 0);
    const auto own = make_worker_();
    work(*own);
    std::vector<std::thread> helpers;
    {
      const std::lock_guard lock(mutex_);
      threads_ = 1;  // no more helpers
      helpers = std::move(helpers_);
    }
    for (std::thread& helper : helpers) helper.join();
    return lines_in_walk_order(top);
  }

 private:
  static constexpr std::size_t kMaxTake = 16;
  // Directory descriptors held at once; past this, files are opened by their whole path. The
  // walk order keeps far fewer open, as a directory's files are handled soon after its listing.
  static constexpr int kMaxKeptFds = 128;

  struct Listing {
    Node* node;
    std::vector<Item> items;
    int fd;
  };

  // Under the lock: a helper is started only once more tasks wait than there are threads to take
  // them, so that a small tree is walked without any.
  void start_helpers() {
    while (!stop_ && helpers_.size() + 1 < threads_ && tasks_.size() > helpers_.size() + 1) {
      try {
        helpers_.emplace_back([this, worker = make_worker_()] { work(*worker); });
      } catch (const std::system_error&) {
        threads_ = 1;  // as many threads as the system gives; the first works in any case
      }
    }
  }

  void work(FileWorker& worker) {
    std::vector<Task> taken;
    std::vector<Listing> listings;
    std::vector<std::pair<Task, std::vector<std::string>>> handled;
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!stop_ && tasks_.empty() && busy_ > 0) {
        ++waiting_;
        ready_.wait(lock, [&] { return stop_ || !tasks_.empty() || busy_ == 0; });
        --waiting_;
      }
      if (stop_ || tasks_.empty()) break;
      // A share of what is waiting, so that the other threads get some too.
      const std::size_t take = std::clamp<std::size_t>(tasks_.size() / threads_, 1, kMaxTake);
      taken.assign(tasks_.begin(), tasks_.begin() + static_cast<std::ptrdiff_t>(take));
      tasks_.erase(tasks_.begin(), tasks_.begin() + static_cast<std::ptrdiff_t>(take));
      ++busy_;
      lock.unlock();
      listings.clear();
      handled.clear();
      for (const Task& task : taken) {
        if (task.list != nullptr) {
          int fd = -1;
          std::vector<Item> items = list(*task.list, fd);
          handle_here(worker, *task.list, fd, items);
          listings.push_back({task.list, std::move(items), fd});
        } else {
          std::vector<std::string> lines;
          const WalkedFile file(task.parent->fd.get(), task.parent->path, task.file->name);
          worker.handle(file, lines);
          handled.emplace_back(task, std::move(lines));
        }
      }
      lock.lock();
      --busy_;
      publish(listings, handled);
      start_helpers();
      if (waiting_ > 0) ready_.notify_all();
    }
    ready_.notify_all();
  }

  // The kept entries of one directory, in listing order; no lock is held. The parent's descriptor
  // stays open until this listing is published.
  std::vector<Item> list(const Node& node, int& fd) {
    std::vector<Item> items;
    std::string path;
    const bool keep_fd = kept_fds_.fetch_add(1) < kMaxKeptFds;
    int* kept = keep_fd ? &fd : nullptr;
    // Below the root no link is followed, also when a directory was replaced by one since its listing.
    std::vector<ListedEntry> listed;
    if (node.parent == nullptr) {
      listed = list_directory(node.path, kept);
    } else if (node.parent->fd.valid()) {
      listed = list_directory_at(node.parent->fd.get(), node.name->c_str(), kept);
    } else {
      listed = list_directory_at(AT_FDCWD, node.path.c_str(), kept);
    }
    if (fd < 0) --kept_fds_;
    for (ListedEntry& entry : listed) {
      join_path(path, node.path.native(), entry.name);
      const EntryType type = entry_type(path.c_str(), entry.d_type);
      const WalkChoice choice = choose_(WalkEntry(path, entry.name, type, node.depth, fd));
      if (choice == WalkChoice::Skip) continue;
      if (type == EntryType::Directory) {
        items.push_back(Item{.name = std::move(entry.name), .is_directory = true});
      } else if (choice == WalkChoice::Take || choice == WalkChoice::TakeHere) {
        items.push_back(Item{.name = std::move(entry.name), .here = choice == WalkChoice::TakeHere});
      }
    }
    return items;
  }

  static void handle_here(FileWorker& worker, const Node& node, int fd, std::vector<Item>& items) {
    for (Item& item : items) {
      if (!item.here) continue;
      worker.handle(WalkedFile(fd, node.path, item.name), item.lines);
      item.done = true;
    }
  }

  // Under the lock: listings get their nodes and tasks, handled files their lines.
  void publish(std::vector<Listing>& listings, std::vector<std::pair<Task, std::vector<std::string>>>& handled) {
    for (auto& [task, lines] : handled) {
      task.file->lines = std::move(lines);
      task.file->done = true;
      if (--task.parent->left == 0) release_fd(*task.parent);
    }
    // Later listings first, each pushed back to front, so the first listing's first entry leads.
    for (auto listing = listings.rbegin(); listing != listings.rend(); ++listing) {
      Node& node = *listing->node;
      node.items = std::move(listing->items);
      node.fd.reset(listing->fd);
      if (node.parent != nullptr && --node.parent->left == 0) release_fd(*node.parent);
      for (Item& item : node.items) {
        if (item.is_directory) {
          item.directory = &nodes_.emplace_back(
              Node{.path = node.path / item.name, .depth = node.depth + 1, .parent = &node, .name = &item.name});
        }
        if (!item.done) ++node.left;
      }
      if (node.left == 0) release_fd(node);
      for (auto item = node.items.rbegin(); item != node.items.rend(); ++item) {
        if (item->is_directory) {
          tasks_.push_front(Task{.list = item->directory});
        } else if (!item->done) {
          tasks_.push_front(Task{.file = &*item, .parent = &node});
        }
      }
      node.listed = true;
    }
    advance_cursor();
  }

  void release_fd(Node& node) {
    if (!node.fd.valid()) return;
    node.fd.reset();
    --kept_fds_;
  }

  void advance_cursor() {
    while (!stop_ && !cursor_.empty()) {
      auto& [node, index] = cursor_.back();
      if (!node->listed) return;
      if (index == node->items.size()) {
        cursor_.pop_back();
        continue;
      }
      Item& item = node->items[index];
      if (item.is_directory) {
        ++index;
        cursor_.emplace_back(item.directory, 0);  // `node` and `index` are not used after this
        continue;
      }
      if (!item.done) return;
      ++index;
      in_order_ += item.lines.size();
      if (in_order_ >= limit_) stop_ = true;
    }
  }

  // After the threads are done: everything up to the limit in walk order is finished.
  std::vector<std::string> lines_in_walk_order(Node& top) const {
    std::vector<std::string> lines;
    std::vector<std::pair<Node*, std::size_t>> stack{{&top, 0}};
    while (!stack.empty() && lines.size() < limit_) {
      auto& [node, index] = stack.back();
      if (!node->listed || index == node->items.size()) {
        if (!node->listed) break;
        stack.pop_back();
        continue;
      }
      Item& item = node->items[index++];
      if (item.is_directory) {
        stack.emplace_back(item.directory, 0);
        continue;
      }
      if (!item.done) break;
      for (std::string& line : item.lines) {
        if (lines.size() >= limit_) break;
        lines.push_back(std::move(line));
      }
    }
    return lines;
  }

  const std::function<WalkChoice(const WalkEntry&)>& choose_;
  const std::function<std::unique_ptr<FileWorker>()>& make_worker_;
  std::size_t limit_;
  unsigned threads_;  // at most, this one included; under the lock
  std::vector<std::thread> helpers_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Node> nodes_;  // a deque keeps its nodes in place while more are added
  std::deque<Task> tasks_;
  std::vector<std::pair<Node*, std::size_t>> cursor_;
  std::size_t in_order_ = 0;  // lines in the files before the cursor
  unsigned busy_ = 0;         // threads working on tasks they took
  unsigned waiting_ = 0;
  bool stop_ = false;
  std::atomic<int> kept_fds_ = 0;
};

}  // namespace

int WalkedFile::open(int flags) const {
  if (directory_fd_ >= 0) return ::openat(directory_fd_, name_, flags);
  return ::open(path().c_str(), flags);
}

int WalkedFile::stat(struct stat& st) const {
  if (directory_fd_ >= 0) return ::fstatat(directory_fd_, name_, &st, AT_SYMLINK_NOFOLLOW);
  return ::lstat(path().c_str(), &st);
}

const std::filesystem::path& WalkedFile::path() const {
  if (!path_) path_ = *directory_ / name_;
  return *path_;
}

unsigned search_threads(std::uint64_t max_threads) {
  unsigned count = 1;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) count = static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
  return static_cast<unsigned>(std::clamp<std::uint64_t>(std::min<std::uint64_t>(count, kMaxSearchThreads), 1,
                                                          std::max<std::uint64_t>(max_threads, 1)));
}

std::vector<std::string> walk_files_in_parallel(const std::filesystem::path& root, unsigned threads,
                                                const std::function<WalkChoice(const WalkEntry&)>& choose,
                                                const std::function<std::unique_ptr<FileWorker>()>& make_worker,
                                                std::size_t limit) {
  if (limit == 0) return {};
  Walk walk(choose, make_worker, limit, std::max(threads, 1U));
  return walk.run(root);
}

}  // namespace zarn::tools
