#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// A scratch directory that removes itself with everything below it, read-only parts included.
//
//   test::TempDir dir;
//   dir.write("src/a.txt", "bytes");       // parents are made
//   run_tool(dir.path());                   // canonical, so expected texts may name it
//   EXPECT_EQ(dir.read("src/a.txt"), "bytes");
namespace zarn::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::filesystem::path operator/(std::string_view relative) const { return path_ / relative; }

  // Each returns the absolute path it made.
  std::filesystem::path write(std::string_view relative, std::string_view bytes) const;
  std::filesystem::path mkdir(std::string_view relative) const;
  // A link whose content is `target` as given: a relative target stays relative.
  std::filesystem::path link(std::string_view relative, const std::filesystem::path& target) const;

  // The whole file; empty when it cannot be read.
  std::string read(std::string_view relative) const;

 private:
  std::filesystem::path path_;
};

}  // namespace zarn::test
