/*
 * Keeps the input history as a text file with one escaped entry per line. Appending adds a single
 * line to the file and trims just the list in memory, so the file may outgrow the limit until the
 * next load cuts it back. Escaping keeps an entry with line feeds on one line, and parsing splits
 * first and unescapes afterwards.
 */
#include "core/persistence/input_history.hpp"

#include <cerrno>
#include <limits>
#include <system_error>

#include <fcntl.h>

#include "core/persistence/error.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"

namespace zarn::core::persistence {

namespace stdfs = std::filesystem;
namespace fs = platform::fs;
namespace log = platform::log;

std::string escape_history_line(std::string_view entry) {
  std::string out;
  out.reserve(entry.size());
  for (const char c : entry) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string unescape_history_line(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // The bounds check comes first, so a backslash at the very end is kept as it is.
    if (c == '\\' && i + 1 < line.size() && (line[i + 1] == 'n' || line[i + 1] == '\\')) {
      // Both characters are consumed together. A doubled backslash followed by "n" therefore gives
      // a backslash and an "n", not a line feed.
      out += line[++i] == 'n' ? '\n' : '\\';
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

constexpr std::string_view kAppTarget = "zarn::app::persistence";
constexpr std::string_view kLoaderTarget = "zarn_core::persistence";

// One write call for the whole line, so that programs appending to the same file at once never
// interleave inside a line.
[[nodiscard]] std::expected<void, PersistenceError> append_line(const stdfs::path& file, std::string_view entry) {
  std::error_code error;
  // Without a parent path nothing is created and the error code stays clear.
  if (file.has_parent_path()) stdfs::create_directories(file.parent_path(), error);
  if (error) return std::unexpected(PersistenceError::io(error.message()));
  fs::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666));
  if (!fd.valid()) return std::unexpected(PersistenceError::io_errno(errno));
  const std::string line = escape_history_line(entry) + "\n";
  if (const int failed = fs::write_all(fd.get(), line)) return std::unexpected(PersistenceError::io_errno(failed));
  // Closed by hand because a close can still report a failed write, which the destructor could not
  // return.
  if (const int failed = fd.close()) return std::unexpected(PersistenceError::io_errno(failed));
  return {};
}

void keep_newest(std::vector<std::string>& entries, std::size_t limit) {
  // With 5 entries and a limit of 3 the first 2 go; a limit of 0 clears the list. The size check
  // keeps the iterator arithmetic in range.
  if (entries.size() > limit) entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(limit));
}

}  // namespace

std::vector<std::string> parse_history_text(std::string_view text) {
  std::vector<std::string> entries;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Only a line ended by a line feed loses its carriage return, so an unfinished last line keeps
    // it. This comes before the empty check, so a bare "\r\n" is skipped too.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) entries.push_back(unescape_history_line(line));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  return entries;
}

void append_input_history(InputHistory& history, std::string entry) {
  // The comparison is with the list, not the file. With a limit of 0 the list stays empty and
  // repeats are written.
  if (!history.entries.empty() && history.entries.back() == entry) return;
  if (auto appended = append_line(history.file, entry); !appended) {
    log::warn(kAppTarget, "Failed to append history entry", {{"error", log::display(appended.error().message())}});
  }
  history.entries.push_back(std::move(entry));
  keep_newest(history.entries, history.limit);
}

std::vector<std::string> load_input_history(const stdfs::path& file, std::size_t limit) {
  auto read = fs::read_file_bounded(file, std::numeric_limits<std::size_t>::max());
  if (!read) {
    // A missing file is the normal state before the first entry, so it is not logged.
    if (!read.error().is_not_found()) {
      log::warn(kLoaderTarget, "Failed to load input history",
                {{"error", log::display(PersistenceError::from_fs(read.error()).message())}});
    }
    return {};
  }
  if (!platform::text::is_valid_utf8(read->bytes)) {
    log::warn(kLoaderTarget, "Failed to load input history",
              {{"error", log::display(PersistenceError::io("stream did not contain valid UTF-8").message())}});
    return {};
  }
  std::vector<std::string> entries = parse_history_text(read->bytes);
  // A file within the limit is not rewritten, so its empty lines and carriage returns stay.
  if (entries.size() <= limit) return entries;

  keep_newest(entries, limit);
  std::string text;
  for (const std::string& entry : entries) text += escape_history_line(entry) + "\n";
  // If the rewrite fails, the caller still gets the trimmed list.
  if (auto written = fs::atomic_write(file, text); !written) {
    log::warn(kLoaderTarget, "Failed to truncate history file",
              {{"error", log::display(PersistenceError::from_fs(written.error()).message())}});
  }
  return entries;
}

}  // namespace zarn::core::persistence
