/*
 * Serves a tool call that returns one file, either as a whole image or as numbered lines of text.
 * The deferred operation decodes the arguments, resolves the path and checks it before touching
 * the content, then lets the file's extension choose between the two readers. The text path pulls
 * lines one at a time from a chunked reader, so skipping to a late offset doesn't hold the earlier
 * lines in memory. Bad arguments and system failures come back as errors, while an oversized image
 * or an offset past the end comes back as a response with a message.
 */
#include "tools/builtin/read_file.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/fs/read_file.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/text/code_points.hpp"
#include "platform/text/utf8.hpp"
#include "tools/builtin/argument_schema.hpp"
#include "tools/error_text.hpp"
#include "tools/protected_paths.hpp"
#include "tools/result_text.hpp"
#include "tools/workspace_path.hpp"

namespace zarn::tools::builtin {
namespace {

namespace stdfs = std::filesystem;

constexpr std::uint64_t kDefaultOffset = 1;
constexpr std::uint64_t kDefaultLimit = 2000;
constexpr std::size_t kMaxLineBytes = 2000;
constexpr std::uintmax_t kMaxImageBytes = 20971520;  // 20 MiB
constexpr std::uintmax_t kMebibyte = 1048576;
constexpr std::size_t kReadChunk = 64 * 1024;

// The order is fixed: `decode` picks the values out by index 0, 1 and 2.
constexpr ArgField kFields[] = {
    {"file_path", ArgKind::PathString, true},
    {"offset", ArgKind::Unsigned, false},
    {"limit", ArgKind::Unsigned, false},
};
constexpr ArgumentSchema kSchema{kReadFile, "ReadFileArgs", kFields};

struct ReadFileArgs {
  std::string file_path;
  std::uint64_t offset = kDefaultOffset;
  std::uint64_t limit = kDefaultLimit;
};

[[nodiscard]] std::expected<ReadFileArgs, ToolError> decode(const nlohmann::json& arguments) {
  auto values = decode_with_schema(arguments, kSchema);
  if (!values) return std::unexpected(values.error());
  ReadFileArgs args;
  args.file_path = std::get<std::string>((*values)[0]);
  if (const auto* offset = std::get_if<std::uint64_t>(&(*values)[1])) args.offset = *offset;
  if (const auto* limit = std::get_if<std::uint64_t>(&(*values)[2])) args.limit = *limit;
  if (args.offset == 0) return std::unexpected(ToolError::invalid_arguments("offset must be a 1-indexed line number"));
  if (args.limit == 0) return std::unexpected(ToolError::invalid_arguments("limit must be greater than zero"));
  return args;
}

// The media type when the final component's extension (not a leading dot) names an image.
std::optional<std::string_view> image_media_type(const stdfs::path& path) {
  const std::string name = path.filename().native();
  const std::size_t dot = name.rfind('.');
  // A name such as ".png" is a hidden file without an extension, so it is read as text.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string extension = name.substr(dot + 1);
  if (!platform::text::is_valid_utf8(extension)) return std::nullopt;
  // Only ASCII letters are folded, so "photo.PNG" gives "png".
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (extension == "png") return "image/png";
  if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
  if (extension == "gif") return "image/gif";
  if (extension == "webp") return "image/webp";
  return std::nullopt;
}

// The size is checked first so that a large image gets a message with its size, such as 30 MB for
// 31457280 bytes. The bounded read applies the same limit again, because the file can grow between
// the two steps.
ToolResult read_image(const stdfs::path& path, std::string_view media_type) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return std::unexpected(ToolError::execution_failed(
        fmt::format("failed to read metadata for '{}': {}", display_path(path), os_error_text(errno))));
  }
  const auto size = static_cast<std::uintmax_t>(st.st_size);
  if (size > kMaxImageBytes) {
    return ToolResponse{fmt::format("Image file '{}' is too large ({} MB). Maximum allowed size for images is {} MB.",
                                    display_path(path), size / kMebibyte, kMaxImageBytes / kMebibyte),
                        {},
                        true};
  }
  auto read = platform::fs::read_file_bounded(path, kMaxImageBytes, platform::fs::OverLimit::Refuse);
  if (!read) {
    return std::unexpected(ToolError::execution_failed(
        fmt::format("failed to read image '{}': {}", display_path(path), fs_error_text(read.error()))));
  }
  std::string file_name = display_path(path.filename());
  ToolImage image{std::move(read->bytes), std::string(media_type),
                  file_name.empty() ? std::nullopt : std::optional<std::string>(file_name)};
  return ToolResponse{"[Image: " + file_name + "]", {std::move(image)}, false};
}

// Yields the file's lines without their "\n" (and a "\r" just before it), reading in chunks.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // False at the end of the file; an errno in `error` when a read failed.
  bool next(std::string& line, int& error) {
    line.clear();
    for (;;) {
      // The search starts at `position_`, and an unfinished line's bytes are moved to `line`
      // before the next read, so no byte is scanned twice for a line feed.
      const std::size_t newline = buffer_.find('\n', position_);
      if (newline != std::string::npos) {
        line.append(buffer_, position_, newline - position_);
        position_ = newline + 1;
        // The test is on the assembled line, not the buffer, so it also works when one chunk ends
        // in "\r" and the next begins with "\n".
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
      }
      line.append(buffer_, position_, std::string::npos);
      buffer_.clear();
      position_ = 0;
      // A last line without a line feed is still returned, once: "a\nb" gives "a" and "b", while
      // "a\n" gives only "a".
      if (at_end_) return !line.empty();
      if (!fill(error)) return false;
    }
  }

 private:
  // Replaces the buffer with the next chunk. A short read just shrinks the buffer; only a read of
  // 0 bytes marks the end.
  bool fill(int& error) {
    buffer_.resize(kReadChunk);
    ssize_t n = 0;
    do n = ::read(fd_, buffer_.data(), buffer_.size());
    while (n < 0 && errno == EINTR);
    if (n < 0) {
      error = errno;
      buffer_.clear();
      return false;
    }
    buffer_.resize(static_cast<std::size_t>(n));
    at_end_ = n == 0;
    return true;
  }

  // Borrowed, not closed here: the caller's descriptor must stay open as long as the reader is
  // used.
  int fd_;
  std::string buffer_;
  std::size_t position_ = 0;
  bool at_end_ = false;
};

ToolResult read_text(const stdfs::path& path, const ReadFileArgs& args, const std::stop_token& stop) {
  if (auto notice = file_size_notice(path)) return *notice;
  if (auto notice = binary_file_notice(path)) return *notice;
  // O_NOFOLLOW makes the open fail if the last path component is a symbolic link.
  auto opened = platform::fs::open_regular(path.c_str(), O_RDONLY | O_NOFOLLOW, 0);
  if (!opened.fd.valid()) {
    const std::string reason = opened.error != 0 ? os_error_text(opened.error)
                                                 : "not a regular file (" +
                                                       std::string(platform::fs::file_type_name(opened.mode)) + ")";
    return std::unexpected(
        ToolError::execution_failed(fmt::format("failed to open file '{}': {}", display_path(path), reason)));
  }

  LineReader reader(opened.fd.get());
  std::string output;
  std::uint64_t counter = 0;
  std::uint64_t shown = 0;
  bool stopped_early = false;
  std::string line;
  int error = 0;
  while (reader.next(line, error)) {
    // Checked once per line, including the lines skipped before the offset.
    if (stop.stop_requested()) return std::unexpected(ToolError::execution_failed("cancelled"));
    ++counter;
    if (counter < args.offset) continue;
    if (shown == args.limit) {
      stopped_early = true;
      break;
    }
    // Decoding comes before cutting, so the byte limit applies to the decoded text, without the
    // "L3: " prefix.
    const std::string text = platform::text::decode_lossy(line);
    if (shown > 0) output += '\n';
    output += fmt::format("L{}: {}", counter, platform::text::truncate_bytes_at_char_boundary(text, kMaxLineBytes));
    ++shown;
  }
  // `next` returns false both at the end and on failure, so this must come before the count is
  // taken as the file's length. Lines gathered so far are dropped.
  if (error != 0) {
    return std::unexpected(ToolError::execution_failed("failed to read file: " + os_error_text(error)));
  }
  // An empty file ends up here even with the default offset: 0 lines is less than 1.
  if (!stopped_early && counter < args.offset) {
    return ToolResponse{fmt::format("offset {} exceeds file length ({} lines)", args.offset, counter), {}, true};
  }
  return ToolResponse{with_result_note(std::move(output), fmt::format("{} lines", shown)), {}, false};
}

}  // namespace

const ArgumentSchema& read_file_schema() { return kSchema; }

// Runs the same decoding as `run`, so both refuse the same arguments with the same error.
std::optional<ToolError> read_file_argument_error(const nlohmann::json& arguments) {
  return error_of(decode(arguments));
}

// The operation captures `this`, so the tool must outlive it; the arguments and the approval are
// held by the operation itself.
ToolOperation ReadFileTool::call(nlohmann::json arguments, const ToolCallContext& context) const {
  return [this, arguments = std::move(arguments), approved = context.protected_path_approved](std::stop_token stop) {
    return run(arguments, stop, approved);
  };
}

ToolResult ReadFileTool::run(const nlohmann::json& arguments, std::stop_token stop, bool protected_path_approved) const {
  auto args = decode(arguments);
  if (!args) return std::unexpected(args.error());
  auto path = resolve_workspace_path(args->file_path, workspace_root_, restrict_workspace_);
  if (!path) return std::unexpected(path.error());
  if (auto checked = check_path_at_use(*path, workspace_root_, restrict_workspace_, protected_path_approved); !checked) {
    return std::unexpected(checked.error());
  }
  if (const auto media_type = image_media_type(*path)) return read_image(*path, *media_type);
  return read_text(*path, *args, stop);
}

}  // namespace zarn::tools::builtin
