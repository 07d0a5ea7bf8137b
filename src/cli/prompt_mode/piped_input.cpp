#include "cli/prompt_mode/piped_input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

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

// Appends what `fd` gives until its end straight into the spare room of `out`, which doubles as
// it fills; a file is sized up front, with `tail` bytes to spare for what follows it. -1 with
// errno when the first read fails.
ssize_t read_all(int fd, std::string& out, std::size_t tail) {
  struct stat status {};
  const bool known = ::fstat(fd, &status) == 0;
  if (known && S_ISREG(status.st_mode) && status.st_size > 0) {
    out.reserve(out.size() + static_cast<std::size_t>(status.st_size) + 1 + tail);
  } else {
    out.reserve(65536);
    // Fewer, larger reads for a big input; the pipe keeps its size when the kernel refuses.
    if (known && S_ISFIFO(status.st_mode)) (void)::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
  }
  const std::size_t start = out.size();
  for (;;) {
    if (out.size() == out.capacity()) out.reserve(out.capacity() * 2);
    const std::size_t used = out.size();
    ssize_t got = 0;
    int error = 0;
    out.resize_and_overwrite(out.capacity(), [&](char* data, std::size_t room) {
      got = ::read(fd, data + used, room - used);
      error = errno;
      return used + static_cast<std::size_t>(std::max<ssize_t>(got, 0));
    });
    if (got < 0 && error == EINTR) continue;
    if (got < 0 && used == start) {
      errno = error;
      return -1;
    }
    if (got <= 0) break;
  }
  return static_cast<ssize_t>(out.size() - start);
}

}  // namespace

std::string prompt_with_piped_input(int fd, std::string_view prompt, std::FILE* warnings) {
  if (::isatty(fd) == 1) return std::string(prompt);
  // Read behind the opening tag, so that well-formed input is wrapped where it lies, uncopied.
  std::string text(kOpen);
  if (read_all(fd, text, kClose.size() + prompt.size()) < 0) {
    fmt::print(warnings, "Warning: failed to read stdin: {}\n", tools::os_error_text(errno));
    std::fflush(warnings);
    return std::string(prompt);
  }
  const std::string_view input = std::string_view(text).substr(kOpen.size());
  // Decoded as a whole, so a character split across two reads survives; one bad byte costs only
  // itself.
  if (!platform::text::is_valid_utf8(input)) return wrap_piped_input(platform::text::decode_lossy(input), prompt);
  const std::size_t kept = platform::text::trim_end(input).size();
  if (kept == 0) return std::string(prompt);
  text.resize(kOpen.size() + kept);
  text.reserve(text.size() + kClose.size() + prompt.size());
  text += kClose;
  text += prompt;
  return text;
}

}  // namespace zarn::cli::prompt_mode
