/*
 * Creates a uniquely named directory for a test, fills and reads it through relative paths, and
 * deletes the tree on destruction. The constructor settles path_, which every other method builds
 * on. An empty path_ means that creation failed, and the destructor then touches nothing.
 */
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <system_error>

namespace zarn::test {

namespace stdfs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (stdfs::temp_directory_path() / "zarn-test-XXXXXX").string();
  // mkdtemp() replaces the X's in place, so `pattern` holds the real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed for " << pattern;
    return;
  }
  // Canonical, so expected texts can name it even when TMPDIR is reached through a link.
  std::error_code error;
  path_ = stdfs::canonical(pattern, error);
  if (error) path_ = pattern;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  // A test may have taken the owner's rights away to provoke a failure; each directory gets them
  // back before the walk enters it.
  std::error_code error;
  stdfs::permissions(path_, stdfs::perms::owner_all, stdfs::perm_options::add, error);
  for (auto it = stdfs::recursive_directory_iterator(path_, stdfs::directory_options::skip_permission_denied, error);
       !error && it != stdfs::end(it); it.increment(error)) {
    // is_directory() follows links, so without the second test a link to a directory outside the
    // tree would have its target's permissions changed.
    if (it->is_directory(error) && !it->is_symlink(error)) {
      stdfs::permissions(it->path(), stdfs::perms::owner_all, stdfs::perm_options::add, error);
    }
    // A failure on one entry must not end the walk; the loop condition is to see only errors from
    // increment(), which enters the directory just opened up.
    error.clear();
  }
  stdfs::remove_all(path_, error);
}

stdfs::path TempDir::write(std::string_view relative, std::string_view bytes) const {
  // An absolute `relative` would replace path_ altogether and land outside the directory.
  const stdfs::path file = path_ / relative;
  stdfs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return file;
}

stdfs::path TempDir::mkdir(std::string_view relative) const {
  const stdfs::path directory = path_ / relative;
  stdfs::create_directories(directory);
  return directory;
}

stdfs::path TempDir::link(std::string_view relative, const stdfs::path& target) const {
  const stdfs::path at = path_ / relative;
  stdfs::create_directories(at.parent_path());
  stdfs::create_symlink(target, at);
  return at;
}

std::string TempDir::read(std::string_view relative) const {
  std::ifstream in(path_ / relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace zarn::test
