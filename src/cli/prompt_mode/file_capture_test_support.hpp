/*
 * Lets tests hand code a FILE* and read back what it wrote.
 */
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace zarn::cli::prompt_mode::test {

// An in-memory FILE* whose bytes a test reads back.
class Capture {
 public:
  Capture() : file_(open_memstream(&data_, &size_)) {}
  ~Capture() {
    // Closed first, since closing still writes to the buffer.
    std::fclose(file_);
    std::free(data_);
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::FILE* file() const { return file_; }
  std::string text() const {
    // The stream brings `data_` and `size_` up to date only when flushed or closed.
    std::fflush(file_);
    return std::string(data_, size_);
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  // Declared last, so the initialisers above cannot overwrite what open_memstream stores.
  std::FILE* file_;
};

}  // namespace zarn::cli::prompt_mode::test
