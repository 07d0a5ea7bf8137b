#include "cli/prompt_mode/piped_input.hpp"

#include <unistd.h>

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

std::string prompt_with_piped_input(int fd, std::string_view prompt, std::FILE* warnings) {
  if (::isatty(fd) == 1) return std::string(prompt);
  std::string bytes;
  char buffer[65536];
  bool first = true;
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && first) {
      fmt::print(warnings, "Warning: failed to read stdin: {}\n", tools::os_error_text(errno));
      std::fflush(warnings);
      return std::string(prompt);
    }
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    first = false;
  }
  // Decoded as a whole, so a character split across two reads survives; one bad byte costs only
  // itself.
  return wrap_piped_input(platform::text::decode_lossy(bytes), prompt);
}

}  // namespace zarn::cli::prompt_mode
