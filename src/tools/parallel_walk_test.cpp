#include "tools/parallel_walk.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "platform/fs/unique_fd.hpp"
#include "tools/tool_call_test_support.hpp"

namespace zarn::tools {
namespace {

using testing::TempDir;
using testing::write_bytes;

// Each line of a file becomes "relative/path:line"; files are read on the worker's thread.
class LineWorker : public FileWorker {
 public:
  LineWorker(const std::filesystem::path& root, std::atomic<int>& handled) : root_(root), handled_(handled) {}
  void handle(const WalkedFile& file, std::vector<std::string>& out) override {
    ++handled_;
    const platform::fs::UniqueFd fd(file.open(O_RDONLY | O_CLOEXEC));
    std::string text(4096, '\0');
    const ssize_t n = fd.valid() ? ::read(fd.get(), text.data(), text.size()) : -1;
    text.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    std::istringstream in(text);
    const std::string shown = file.path().lexically_relative(root_).string();
    for (std::string line; std::getline(in, line);) out.push_back(shown + ":" + line);
  }

 private:
  std::filesystem::path root_;
  std::atomic<int>& handled_;
};

WalkChoice visible_txt(const WalkEntry& entry, WalkChoice take) {
  if (entry.name.starts_with('.')) return WalkChoice::Skip;
  if (entry.type != EntryType::File) return WalkChoice::Continue;
  return entry.name.ends_with(".txt") ? take : WalkChoice::Continue;
}

WalkChoice take_visible_txt(const WalkEntry& entry) { return visible_txt(entry, WalkChoice::Take); }

// What a walk of one file after another gives: the reference the parallel walk must equal.
std::vector<std::string> lines_one_by_one(const std::filesystem::path& root, std::size_t limit) {
  std::vector<std::string> lines;
  std::atomic<int> handled = 0;
  LineWorker worker(root, handled);
  walk_tree(root, [&](const WalkEntry& entry) {
    const WalkChoice choice = take_visible_txt(entry);
    if (choice == WalkChoice::Skip) return WalkStep::Skip;
    if (choice == WalkChoice::Take && lines.size() < limit) {
      std::vector<std::string> found;
      worker.handle(WalkedFile(entry.path()), found);
      for (std::string& line : found) {
        if (lines.size() < limit) lines.push_back(std::move(line));
      }
    }
    return WalkStep::Continue;
  });
  return lines;
}

// A tree wide and deep enough for the threads to interleave: 6 directories of 5 subdirectories
// of 8 files, a few lines each, with hidden entries and files that are not taken between them.
void make_tree(const std::filesystem::path& root) {
  for (int d = 0; d < 6; ++d) {
    for (int s = 0; s < 5; ++s) {
      const auto dir = root / ("d" + std::to_string(d)) / ("s" + std::to_string(s));
      for (int f = 0; f < 8; ++f) {
        std::string text;
        for (int l = 0; l <= (d + s + f) % 4; ++l) text += "line" + std::to_string(l) + "\n";
        write_bytes(dir / ("f" + std::to_string(f) + ".txt"), text);
      }
      write_bytes(dir / "skip.md", "not taken\n");
      write_bytes(dir / ".hidden.txt", "hidden\n");
    }
    write_bytes(root / ("d" + std::to_string(d)) / "top.txt", "top\n");
  }
  write_bytes(root / ".git/objects/x.txt", "hidden directory\n");
  write_bytes(root / "root.txt", "a\nb\n");
}

TEST(ParallelWalkTest, GivesTheLinesOfAWalkOneFileAfterAnother) {
  TempDir w;
  make_tree(w / "tree");
  const auto root = w / "tree";
  for (const std::size_t limit : {std::size_t{1}, std::size_t{7}, std::size_t{100}, std::size_t{1} << 20}) {
    const std::vector<std::string> expected = lines_one_by_one(root, limit);
    for (const WalkChoice take : {WalkChoice::Take, WalkChoice::TakeHere}) {
      const auto choose = [&](const WalkEntry& entry) { return visible_txt(entry, take); };
      for (const unsigned threads : {1U, 2U, 8U}) {
        std::atomic<int> handled = 0;
        const auto lines = walk_files_in_parallel(root, threads, choose,
                                                  [&] { return std::make_unique<LineWorker>(root, handled); }, limit);
        EXPECT_EQ(lines, expected) << "limit " << limit << ", " << threads << " threads, take here "
                                   << (take == WalkChoice::TakeHere);
      }
    }
  }
}

TEST(ParallelWalkTest, StopsSoonAfterTheLimitIsReachedInWalkOrder) {
  TempDir w;
  make_tree(w / "tree");
  // One thread, so that the count is not left to timing: tasks go in batches of at most 16 and
  // the first file in walk order lies at most three listings down, so a few batches are done.
  std::atomic<int> handled = 0;
  const auto lines = walk_files_in_parallel(w / "tree", 1, take_visible_txt,
                                            [&] { return std::make_unique<LineWorker>(w / "tree", handled); }, 1);
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_LT(handled.load(), 70);  // of the 247 taken files
}

// A directory swapped for a link to another tree after its parent was listed, before it is.
TEST(ParallelWalkTest, EntersNoDirectoryThatBecameALink) {
  TempDir w;
  write_bytes(w / "t/a/inside.txt", "in\n");
  write_bytes(w / "outside/secret.txt", "secret\n");
  const auto choose = [&](const WalkEntry& entry) {
    if (entry.name == "a") {
      std::filesystem::rename(w / "t/a", w / "moved");
      std::filesystem::create_directory_symlink(w / "outside", w / "t/a");
    }
    return take_visible_txt(entry);
  };
  std::atomic<int> handled = 0;
  const auto lines = walk_files_in_parallel(w / "t", 2, choose,
                                            [&] { return std::make_unique<LineWorker>(w / "t", handled); }, 10);
  EXPECT_TRUE(lines.empty()) << lines.front();
}

TEST(ParallelWalkTest, AMissingOrEmptyRootGivesNothing) {
  TempDir w;
  std::filesystem::create_directory(w / "empty");
  std::atomic<int> handled = 0;
  for (const auto& root : {w / "empty", w / "missing"}) {
    const auto lines = walk_files_in_parallel(root, 4, take_visible_txt,
                                              [&] { return std::make_unique<LineWorker>(root, handled); }, 10);
    EXPECT_TRUE(lines.empty());
  }
  EXPECT_EQ(handled.load(), 0);
}

}  // namespace
}  // namespace zarn::tools
