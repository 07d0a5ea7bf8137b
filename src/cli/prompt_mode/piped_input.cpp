#include "cli/prompt_mode/piped_input.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <expected>

#include <fmt/format.h>

#include "platform/text/huge_page_growth.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/whitespace.hpp"
#include "tools/error_text.hpp"

namespace zarn::cli::prompt_mode {

std::string wrap_piped_input(std::string_view input, std::string_view prompt) {
  const std::string_view kept = platform::text::trim_end(input);
  if (kept.empty()) return std::string(prompt);
  return fmt::format("<stdin>\n{}\n</stdin>\n\n{}", kept, prompt);
}

namespace {

constexpr std::string_view kOpen = "<stdin>\n";
constexpr std::string_view kClose = "\n</stdin>\n\n";

// Anonymous memory that grows where it lies (mremap moves pages, it never copies them) and goes
// back to the system whole: input of unknown length is read once and copied once, and no
// outgrown buffers stay behind in the heap.
class GrowingBuffer {
 public:
  GrowingBuffer() = default;
  GrowingBuffer(const GrowingBuffer&) = delete;
  GrowingBuffer& operator=(const GrowingBuffer&) = delete;
  ~GrowingBuffer() {
    if (data_ != nullptr) ::munmap(data_, capacity_);
  }

  // Room for at least `room` more bytes; false when the memory cannot be had.
  bool make_room(std::size_t room) {
    if (capacity_ - size_ >= room) return true;
    const std::size_t wanted = std::max({capacity_ * 2, size_ + room, kFirstCapacity});
    void* grown = data_ == nullptr ? ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                   : ::mremap(data_, capacity_, wanted, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) return false;
    data_ = static_cast<char*>(grown);
    capacity_ = wanted;
    // The whole mapping: a hint on part of it would split it, and mremap grows one mapping only.
    (void)::madvise(data_, capacity_, MADV_HUGEPAGE);
    return true;
  }
  [[nodiscard]] char* spare() const { return data_ + size_; }
  [[nodiscard]] std::size_t room() const { return capacity_ - size_; }
  void grow(std::size_t added) { size_ += added; }
  [[nodiscard]] std::string_view view() const { return {data_, size_}; }

 private:
  static constexpr std::size_t kFirstCapacity = 1 << 20;
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// A read that failed before any byte came back.
struct ReadFailed {
  int error;
};

enum class ReadEnd { Whole, Stopped };

// Waits until `fd` has something for read() (bytes, its end or an error) or `stop_fd` turns
// readable; true on the stop. A descriptor open for writing only is not waited on: its read
// fails at once.
bool stop_comes_first(int fd, int stop_fd) {
  if (stop_fd < 0) return false;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_ACCMODE) == O_WRONLY) return false;
  std::array<pollfd, 2> fds{pollfd{stop_fd, POLLIN, 0}, pollfd{fd, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(fds.data(), fds.size(), -1);
    if (ready < 0 && errno == EINTR) continue;
    // A poll that cannot wait leaves it to read() to say what is wrong.
    return ready > 0 && (fds[0].revents & POLLIN) != 0;
  }
}

// What `fd` gives until its end or the stop. A later failure keeps what was read.
std::expected<ReadEnd, ReadFailed> read_to_end(int fd, int stop_fd, GrowingBuffer& buffer) {
  struct stat status {};
  // Fewer, larger reads for a big input; the pipe keeps its size when the kernel refuses.
  if (::fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode)) (void)::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
  constexpr std::size_t kReadSize = 1 << 20;
  for (;;) {
    if (!buffer.make_room(kReadSize)) {
      if (buffer.view().empty()) return std::unexpected(ReadFailed{ENOMEM});
      return ReadEnd::Whole;
    }
    if (stop_comes_first(fd, stop_fd)) return ReadEnd::Stopped;
    const ssize_t got = ::read(fd, buffer.spare(), buffer.room());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && buffer.view().empty()) return std::unexpected(ReadFailed{errno});
    if (got <= 0) return ReadEnd::Whole;
    buffer.grow(static_cast<std::size_t>(got));
  }
}

// The input wrapped with the prompt in one string of the exact size.
std::string wrapped(std::string_view input, std::string_view prompt) {
  // Decoded as a whole, so a character split across two reads survives; one bad byte costs only
  // itself.
  if (!platform::text::is_valid_utf8(input)) return wrap_piped_input(platform::text::decode_lossy(input), prompt);
  const std::string_view kept = platform::text::trim_end(input);
  if (kept.empty()) return std::string(prompt);
  std::string text;
  platform::text::reserve_on_huge_pages(text, kOpen.size() + kept.size() + kClose.size() + prompt.size());
  text += kOpen;
  text += kept;
  text += kClose;
  text += prompt;
  return text;
}

}  // namespace

std::optional<std::string> prompt_with_piped_input(int fd, std::string_view prompt, std::FILE* warnings,
                                                   int stop_fd) {
  if (::isatty(fd) == 1) return std::string(prompt);
  GrowingBuffer buffer;
  const auto read = read_to_end(fd, stop_fd, buffer);
  if (!read) {
    fmt::print(warnings, "Warning: failed to read stdin: {}\n", tools::os_error_text(read.error().error));
    std::fflush(warnings);
    return std::string(prompt);
  }
  if (*read == ReadEnd::Stopped) return std::nullopt;
  return wrapped(buffer.view(), prompt);
}

}  // namespace zarn::cli::prompt_mode
