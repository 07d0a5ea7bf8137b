/*
 * Collects the AGENTS.md files from the filesystem root down to a given directory into one text.
 * For each directory, read_project_instructions checks for a regular file, reads it with bounded
 * memory, cuts it if it is too long and appends it after a blank line. The nearest directory's
 * text thus comes last. A file that can't be read or isn't UTF-8 is logged and skipped, and the
 * others still count.
 */
#include "config/instructions.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <vector>

#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"

namespace zarn::config {
namespace {

namespace fs = std::filesystem;
namespace log = platform::log;
constexpr std::string_view kTarget = "zarn_config::instructions";

// Climbs from `dir` and then reverses: /a/b gives /, /a, /a/b. The root is its own parent and a
// relative path ends in an empty one; either stops the loop.
std::vector<fs::path> candidate_dirs_root_first(const fs::path& dir) {
  std::vector<fs::path> dirs;
  fs::path current = dir;
  while (true) {
    dirs.push_back(current);
    fs::path parent = current.parent_path();
    if (parent.empty() || parent == current) break;
    current = parent;
  }
  return {dirs.rbegin(), dirs.rend()};
}

bool is_plain_file(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

struct Instructions {
  std::string kept;  // at most the limit plus one character's worth of bytes
  bool valid_utf8 = true;
  bool over_limit = false;
};

// Reads the whole file in chunks but keeps only what the cut can use, checking UTF-8 as it goes,
// so a huge file costs no more memory than the limit.
[[nodiscard]] std::expected<Instructions, std::string> read_bounded(const fs::path& path) {
  // O_NONBLOCK keeps the open from waiting for a writer should the path have become a FIFO since
  // it was checked.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  Instructions out;
  std::string pending;  // an incomplete character carried to the next chunk
  std::vector<char> buffer(64 * 1024);
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Taken before close, which may overwrite errno.
      const std::string error = std::strerror(errno);
      ::close(fd);
      return std::unexpected(error);
    }
    if (n == 0) break;
    std::string chunk = pending + std::string(buffer.data(), static_cast<std::size_t>(n));
    // A character split between two reads would look invalid in both halves, so its first bytes
    // wait for the next chunk.
    const std::size_t hold = platform::text::incomplete_utf8_suffix(chunk);
    pending = chunk.substr(chunk.size() - hold);
    chunk.resize(chunk.size() - hold);
    if (out.valid_utf8 && !platform::text::is_valid_utf8(chunk)) out.valid_utf8 = false;
    // Once `kept` is full the room is 0, but reading goes on so that bad bytes beyond the cut
    // still reject the file.
    const std::size_t room = kInstructionsLimitBytes + 4 - std::min(out.kept.size(), kInstructionsLimitBytes + 4);
    out.kept.append(chunk, 0, std::min(room, chunk.size()));
    if (out.kept.size() > kInstructionsLimitBytes) out.over_limit = true;
  }
  ::close(fd);
  // Bytes still held at the end of the file are a character that was never completed.
  if (!pending.empty()) {
    out.valid_utf8 = false;
  }
  return out;
}

// Needs a text longer than the limit, since it looks at the byte just past the cut. It steps back
// over continuation bytes: a cut before the third byte of a character moves back two. The notice
// is added on top of the limit.
std::string cut_at_limit(std::string text) {
  std::size_t cut = kInstructionsLimitBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  text.append(kInstructionsTruncatedNotice);
  return text;
}

}  // namespace

ProjectInstructions read_project_instructions(const fs::path& dir) {
  ProjectInstructions out;
  std::optional<std::string>& joined = out.text;
  for (const fs::path& candidate_dir : candidate_dirs_root_first(dir)) {
    const fs::path candidate = candidate_dir / "AGENTS.md";
    if (!is_plain_file(candidate)) continue;
    auto read = read_bounded(candidate);
    if (!read) {
      log::warn(kTarget, "Failed to read project instructions file, skipping",
                {{"path", log::display(candidate.string())}, {"error", log::display(read.error())}});
      // Only the first read failure is reported to the caller; later ones are just logged.
      if (!out.read_failure) out.read_failure = candidate.string() + ": " + read.error();
      continue;
    }
    if (!read->valid_utf8) {
      log::warn(kTarget, "Project instructions file is not valid UTF-8, skipping",
                {{"path", log::display(candidate.string())}});
      continue;
    }
    std::string text = read->over_limit ? cut_at_limit(std::move(read->kept)) : std::move(read->kept);
    if (joined) {
      joined->append("\n\n");
      joined->append(text);
    } else {
      joined = std::move(text);
    }
  }
  return out;
}

}  // namespace zarn::config
