/*
 * Cuts memory index files down to what a prompt may carry, and deletes empty topic files after a
 * consolidation run. Loading splits the text into lines, takes whole lines until a limit is met
 * and adds a notice when some are left out. The clean-up unlinks the empty topic files of one
 * directory after another, and only then rewrites that directory's index without the lines naming
 * them. Both paths work on string views into the text they read, so that text must outlive the
 * lines.
 */
#include "core/memory/index_file.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/paths.hpp"
#include "core/front_matter.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/error_text.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"
#include "tools/walk.hpp"

namespace zarn::core::memory {
namespace {

namespace stdfs = std::filesystem;
namespace text = platform::text;
namespace log = platform::log;

constexpr std::string_view kLogTarget = "zarn::core::memory";

constexpr std::string_view kIndexName = config::kMemoryIndexFile;

struct Taken {
  std::size_t lines = 0;
  bool stopped_by_bytes = false;
};

Taken take_lines(const std::vector<std::string_view>& lines) {
  Taken taken;
  std::size_t bytes = 0;
  for (const std::string_view line : lines) {
    if (taken.lines == kMaxIndexLines) break;
    // Counts the "\n" that join_lines puts before every line but the first. With 199-byte lines,
    // 125 of them take 125 * 199 + 124 = 24,999 bytes; one more would make 25,199, over the limit
    // of 25,000.
    const std::size_t with_line = bytes + (taken.lines > 0 ? 1 : 0) + line.size();
    if (with_line > kMaxIndexBytes) {
      taken.stopped_by_bytes = true;
      break;
    }
    bytes = with_line;
    ++taken.lines;
  }
  return taken;
}

std::string join_lines(const std::vector<std::string_view>& lines, std::size_t count) {
  std::string joined;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  return joined;
}

// A file name goes on with these; anything else ends it (space, brackets, quotes, punctuation).
bool is_name_byte(char byte) {
  // std::isalnum is undefined for negative values other than EOF, hence the unsigned char. Bytes
  // from 0x80 up belong to non-ASCII UTF-8 characters and count as part of a name.
  const auto c = static_cast<unsigned char>(byte);
  return std::isalnum(c) || c >= 0x80 || byte == '-' || byte == '_' || byte == '.' || byte == '~' ||
         byte == '+' || byte == '%' || byte == '@';
}

bool ends_name(std::string_view line, std::size_t after) {
  // Dots right after the name are sentence punctuation unless the name goes on ("old.md.bak").
  while (after < line.size() && line[after] == '.') ++after;
  return after == line.size() || !is_name_byte(line[after]);
}

// stat follows links, so a link to a directory counts; a missing path gives false.
bool points_to_directory(const stdfs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Skip keeps the walk from going down, so only direct entries come back. The list is complete
// before the caller unlinks anything.
std::vector<stdfs::path> entries_of(const stdfs::path& directory) {
  std::vector<stdfs::path> entries;
  tools::walk_tree(directory, [&](const tools::WalkEntry& entry) {
    entries.push_back(entry.path());
    return tools::WalkStep::Skip;
  });
  return entries;
}

bool is_topic_file_name(std::string_view name) { return name != kIndexName && name.ends_with(".md"); }

std::vector<std::string> delete_empty_topic_files(const stdfs::path& directory) {
  std::vector<std::string> deleted;
  for (const auto& entry : entries_of(directory)) {
    const std::string name = entry.filename().string();
    if (!is_topic_file_name(name)) continue;
    struct stat st {};
    // stat judges a link by its target, while unlink below removes the link itself. A name is
    // recorded only if its unlink worked, so the index keeps its lines for files that are still
    // there.
    if (::stat(entry.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) continue;
    if (::unlink(entry.c_str()) == 0) deleted.push_back(name);
  }
  return deleted;
}

void drop_index_lines(const stdfs::path& index, const std::vector<std::string>& deleted) {
  const auto content = read_utf8_file(index);
  if (!content) return;
  std::vector<std::string_view> kept;
  // Splitting and joining turn "\r\n" into "\n" and drop the final ending, so the rewritten index
  // can differ in these even where no line was dropped.
  for (const std::string_view line : split_index_lines(*content)) {
    const bool names_deleted =
        std::ranges::any_of(deleted, [&](const std::string& name) { return line_names_file(line, name); });
    if (!names_deleted) kept.push_back(line);
  }
  // The topic files are gone already, so a failure here leaves index lines naming missing
  // files: harmless to a prompt, and no one waits on the clean-up to hear of it. The log does.
  const auto written = platform::fs::atomic_write(index, join_lines(kept, kept.size()));
  if (!written) {
    log::warn(kLogTarget, "Failed to drop index lines of deleted topic files",
              {{"path", log::display(platform::fs::display_path(index))},
               {"error", log::display(written.error().message())}});
  }
}

}  // namespace

std::vector<std::string_view> split_index_lines(std::string_view content) {
  std::vector<std::string_view> lines;
  while (!content.empty()) {
    const std::size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    // Only a "\r" before a "\n" goes; one at the end of an unfinished last line stays.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    content.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::string> load_memory_file(const stdfs::path& path) {
  const auto content = read_utf8_file(path);
  if (!content) return std::nullopt;
  const auto lines = split_index_lines(*content);
  const Taken taken = take_lines(lines);
  std::string loaded = join_lines(lines, taken.lines);
  if (taken.lines == lines.size()) return loaded;

  std::vector<std::string> reasons;
  // Lines left out mean that at least one limit was hit, so the list of reasons cannot end up
  // empty. Both apply to 250 lines of 199 bytes.
  if (lines.size() > kMaxIndexLines) {
    reasons.push_back(fmt::format("{} lines (limit: {})", lines.size(), kMaxIndexLines));
  }
  if (taken.stopped_by_bytes) {
    reasons.push_back(
        fmt::format("{} bytes (limit: {}), {} lines loaded", content->size(), kMaxIndexBytes, taken.lines));
  }
  const std::string name = text::decode_lossy(path.filename().string());
  loaded += fmt::format("\n\n⚠ {} is {}. Only part of it was loaded.", name, fmt::join(reasons, "; "));
  return loaded;
}

bool line_names_file(std::string_view line, std::string_view file_name) {
  if (file_name.empty()) return false;
  // A hit inside a longer name does not end the search: in "bold.md and old.md" the first hit for
  // "old.md" follows a "b", the second one counts.
  for (std::size_t at = line.find(file_name); at != std::string_view::npos; at = line.find(file_name, at + 1)) {
    const bool starts_name = at == 0 || !is_name_byte(line[at - 1]);
    if (starts_name && ends_name(line, at + file_name.size())) return true;
  }
  return false;
}

void clean_memory_after_dream(std::string_view workspace_root) {
  if (workspace_root.empty()) return;
  const stdfs::path memory = config::dot_directory(stdfs::path(std::string(workspace_root))) / config::kMemoryDirectory;
  if (!points_to_directory(memory)) return;

  std::vector<stdfs::path> directories{memory};
  const stdfs::path agents = memory / "agents";
  if (points_to_directory(agents)) {
    for (const auto& entry : entries_of(agents)) {
      if (points_to_directory(entry)) directories.push_back(entry);
    }
  }
  // Each index loses only lines for files deleted beside it. Files lying directly in agents/ are
  // not touched.
  for (const auto& directory : directories) {
    const auto deleted = delete_empty_topic_files(directory);
    if (!deleted.empty()) drop_index_lines(directory / kIndexName, deleted);
  }
}

}  // namespace zarn::core::memory
