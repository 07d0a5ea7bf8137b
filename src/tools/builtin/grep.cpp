#include "tools/builtin/grep.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "platform/fs/unique_fd.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/whitespace.hpp"
#include "tools/builtin/argument_schema.hpp"
#include "tools/builtin/glob.hpp"
#include "tools/error_text.hpp"
#include "tools/protected_paths.hpp"
#include "tools/glob_pattern.hpp"
#include "tools/parallel_walk.hpp"
#include "tools/regex_literal.hpp"
#include "tools/regex_syntax.hpp"
#include "tools/result_text.hpp"
#include "tools/search_arguments.hpp"
#include "tools/walk.hpp"
#include "tools/workspace_path.hpp"

namespace zarn::tools::builtin {
namespace {

namespace stdfs = std::filesystem;

constexpr std::uint64_t kDefaultLimit = 100;
constexpr std::size_t kMaxShownBytes = 500;

constexpr ArgField kFields[] = {
    {"pattern", ArgKind::PathString, true},
    {"path", ArgKind::PathString, false},
    {"include", ArgKind::PathString, false},
    {"limit", ArgKind::Unsigned, false},
};
constexpr std::string_view kNullable[] = {"path", "include"};
constexpr ArgumentSchema kSchema{kGrep, "GrepArgs", kFields, kNullable};


// Finds a literal by comparing, sixteen positions at a time, two of its bytes that are rare in
// text; only where both agree are the whole bytes compared. Much faster than memmem on source.
class LiteralFinder {
 public:
  explicit LiteralFinder(std::string needle) : needle_(std::move(needle)) {
    if (needle_.size() < 2) return;
    first_ = rarest(std::string::npos);
    second_ = rarest(first_);
  }

  bool empty() const { return needle_.empty(); }

  // The offset of the first occurrence at or after `from`, or npos.
  std::size_t find(std::string_view text, std::size_t from) const {
    const std::size_t n = needle_.size();
    if (from >= text.size() || text.size() - from < n) return std::string_view::npos;
#if defined(__SSE2__)
    if (n >= 2) {
      const char* data = text.data();
      const std::size_t last_start = text.size() - n;  // the last offset a match may begin at
      const __m128i a = _mm_set1_epi8(needle_[first_]);
      const __m128i b = _mm_set1_epi8(needle_[second_]);
      std::size_t at = from;
      for (; at + 16 <= last_start + 1; at += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + first_));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + second_));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, a), _mm_cmpeq_epi8(y, b))));
        while (mask != 0) {
          const std::size_t start = at + static_cast<std::size_t>(__builtin_ctz(mask));
          if (std::memcmp(data + start, needle_.data(), n) == 0) return start;
          mask &= mask - 1;
        }
      }
      from = at;
    }
#endif
    const void* hit = ::memmem(text.data() + from, text.size() - from, needle_.data(), n);
    return hit == nullptr ? std::string_view::npos
                          : static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
  }

 private:
  // Lower is rarer: white space, lower-case letters and common punctuation fill source text.
  static int commonness(char c) {
    constexpr std::string_view kCommon = " etaoinsrlcdhupmf_g(),;*bxyw=.\t/vk-01\"TSE";
    const std::size_t at = kCommon.find(c);
    return at == std::string_view::npos ? 0 : static_cast<int>(kCommon.size() - at);
  }

  std::size_t rarest(std::size_t besides) const {
    std::size_t best = besides == 0 ? 1 : 0;
    for (std::size_t i = 0; i < needle_.size(); ++i) {
      if (i != besides && commonness(needle_[i]) < commonness(needle_[best])) best = i;
    }
    return best;
  }

  std::string needle_;
  std::size_t first_ = 0;
  std::size_t second_ = 0;
};

struct Matcher {
  std::unique_ptr<RE2> line;
  // Searches many whole lines at once to pass over text without a match; only built when a
  // miss there proves a miss on every line (see block_search_is_sound).
  std::unique_ptr<RE2> block;
  // Text every match contains, so a fast byte search finds the only lines worth matching.
  std::optional<LiteralFinder> literal;
};

// A search with "(?m)" finds every match a line search finds unless the pattern can anchor at a
// line's end ("$", "\z", which the "\r" kept in the text would hide), at the text's start ("\A"),
// or changes flags inline (turning multi-line mode off again).
bool block_search_is_sound(std::string_view pattern) {
  if (pattern.find('$') != std::string_view::npos) return false;
  if (pattern.find("\\A") != std::string_view::npos || pattern.find("\\z") != std::string_view::npos) return false;
  for (std::size_t at = pattern.find("(?"); at != std::string_view::npos; at = pattern.find("(?", at + 2)) {
    const std::string_view rest = pattern.substr(at + 2);
    if (!rest.starts_with(':') && !rest.starts_with("P<")) return false;
  }
  return true;
}

[[nodiscard]] std::expected<Matcher, ToolError> compile_pattern(const std::string& pattern) {
  auto rewritten = rewrite_regex(pattern);
  if (!rewritten) return std::unexpected(ToolError::invalid_arguments("invalid regex pattern: " + rewritten.error()));
  RE2::Options options;
  options.set_log_errors(false);
  Matcher matcher;
  matcher.line = std::make_unique<RE2>(*rewritten, options);
  if (!matcher.line->ok()) {
    return std::unexpected(ToolError::invalid_arguments("invalid regex pattern: " + matcher.line->error()));
  }
  if (std::string literal = required_literal(*rewritten); !literal.empty()) {
    matcher.literal.emplace(std::move(literal));
  } else if (block_search_is_sound(*rewritten)) {
    auto block = std::make_unique<RE2>("(?m)" + *rewritten, options);
    if (block->ok()) matcher.block = std::move(block);
  }
  return matcher;
}

bool names_regular_file(const stdfs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string shown_path(const stdfs::path& file, const std::optional<stdfs::path>& boundary) {
  if (!boundary) return display_path(file);
  // The common case, a file below the root, without the cost of a component-wise comparison.
  const std::string& full = file.native();
  const std::string& base = boundary->native();
  const std::size_t cut = base.ends_with('/') ? base.size() : base.size() + 1;
  if (full.size() > cut && full.starts_with(base) && full[cut - 1] == '/') {
    return display_path(stdfs::path(full.substr(cut)));
  }
  if (!lies_within(file, *boundary)) return display_path(file);
  return display_path(file.lexically_relative(*boundary));
}

// Searches one file at a time into its own result list; one per thread.
class FileSearcher {
 public:
  FileSearcher(const Matcher& matcher, std::uint64_t limit, const std::optional<stdfs::path>& boundary)
      : matcher_(matcher), limit_(limit), boundary_(boundary) {}

  // The result lines of one file, at most `limit` of them: a file too large, a 0 byte in its first
  // 8192 bytes, or anything but a regular file gives none. The file is read once, in pieces that
  // end on a line feed: a buffer the size of the largest file, per thread, would cost more in page
  // faults than the whole search of most trees.
  void search_file(const WalkedFile& file, std::vector<std::string>& results) {
    file_ = &file;
    results_ = &results;
    shown_.reset();
    // The walk takes regular files only, and what may be swapped in for one since is no better:
    // a link is not followed and a FIFO, opened without blocking, reads nothing. So only a file
    // that does not fit one piece is looked at (for its size), most files needing no more calls
    // than open, read and close.
    const platform::fs::UniqueFd fd(file.open(O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
    if (!fd.valid()) return;
    lines_before_ = 0;
    std::size_t held = 0;     // bytes read and not searched yet, from the start of a line
    std::size_t scanned = 0;  // of those, the first bytes known to hold no line feed
    bool probed = false;
    for (bool first = true;; first = false) {
      if (buffer_.size() < held + kPieceBytes) buffer_.resize(held + kPieceBytes);
      ssize_t n = 0;
      do n = ::read(fd.get(), buffer_.data() + held, kPieceBytes);
      while (n < 0 && errno == EINTR);
      if (n < 0 && first) return;
      const std::size_t got = n < 0 ? 0 : static_cast<std::size_t>(n);  // a later failure ends the text
      // A regular file gives less than asked for only at its end.
      const bool end = got < kPieceBytes;
      held += got;
      if (first && !end && !fits_the_limit(fd.get())) return;
      if (!probed) {
        if (held < kBinaryProbeBytes && !end) continue;
        if (std::memchr(buffer_.data(), '\0', std::min(held, kBinaryProbeBytes)) != nullptr) return;
        probed = true;
      }
      std::size_t cut = held;
      if (!end) {
        const void* newline = ::memrchr(buffer_.data() + scanned, '\n', held - scanned);
        scanned = held;
        if (newline == nullptr) continue;  // a line longer than what is held: read on
        cut = static_cast<std::size_t>(static_cast<const char*>(newline) - buffer_.data()) + 1;
      }
      const std::string_view text(buffer_.data(), cut);
      search_text(text);
      if (end || full()) return;
      lines_before_ += count_newlines(text, 0, cut);
      std::memmove(buffer_.data(), buffer_.data() + cut, held - cut);
      held -= cut;
      scanned = held;
    }
  }

 private:
  static constexpr std::size_t kPieceBytes = 256 * 1024;

  static bool fits_the_limit(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) <= kMaxTextFileBytes;
  }

  void search_text(std::string_view text) {
    if (matcher_.literal) {
      search_candidates(text);
    } else if (matcher_.block) {
      search_blocks(text);
    } else {
      search_lines(text, 0, lines_before_);
    }
  }

  bool full() const { return results_->size() >= limit_; }

  // Every line holding the literal, each tried once.
  void search_candidates(std::string_view text) {
    const LiteralFinder& literal = *matcher_.literal;
    std::size_t counted_to = 0;  // line_number counts the line feeds before this offset
    std::uint64_t line_number = lines_before_;
    std::size_t from = 0;
    while (from < text.size()) {
      const std::size_t at = literal.find(text, from);
      if (at == std::string_view::npos) return;
      const std::size_t line_start = line_start_before(text, at, from);
      line_number += count_newlines(text, counted_to, line_start);
      counted_to = line_start;
      const std::size_t end = line_end(text, at);
      try_line(text.substr(line_start, end - line_start), line_number + 1);
      if (full()) return;
      from = end + 1;
    }
  }

  // Jumps to the line of each leftmost block match: no line before it can match.
  void search_blocks(std::string_view text) {
    std::size_t counted_to = 0;
    std::uint64_t line_number = lines_before_;
    std::size_t from = 0;
    while (from < text.size()) {
      re2::StringPiece found;
      if (!matcher_.block->Match(text, from, text.size(), RE2::UNANCHORED, &found, 1)) return;
      const std::size_t at = static_cast<std::size_t>(found.data() - text.data());
      const std::size_t line_start = line_start_before(text, at, from);
      if (line_start == text.size()) return;  // after the last line feed: no line there
      line_number += count_newlines(text, counted_to, line_start);
      counted_to = line_start;
      const std::size_t end = line_end(text, at);
      try_line(text.substr(line_start, end - line_start), line_number + 1);
      if (full()) return;
      from = end + 1;
    }
  }

  void search_lines(std::string_view text, std::size_t from, std::uint64_t line_number) {
    while (from < text.size() && !full()) {
      const std::size_t end = line_end(text, from);
      try_line(text.substr(from, end - from), ++line_number);
      from = end + 1;
    }
  }

  static std::size_t line_start_before(std::string_view text, std::size_t at, std::size_t floor) {
    if (at == floor) return at;
    const void* newline = ::memrchr(text.data() + floor, '\n', at - floor);
    return newline == nullptr ? floor : static_cast<std::size_t>(static_cast<const char*>(newline) - text.data()) + 1;
  }

  // The offset of the line feed ending the line at `at`, or the text's size.
  static std::size_t line_end(std::string_view text, std::size_t at) {
    const void* newline = std::memchr(text.data() + at, '\n', text.size() - at);
    return newline == nullptr ? text.size() : static_cast<std::size_t>(static_cast<const char*>(newline) - text.data());
  }

  static std::uint64_t count_newlines(std::string_view text, std::size_t from, std::size_t to) {
    return static_cast<std::uint64_t>(std::count(text.data() + from, text.data() + to, '\n'));
  }

  void try_line(std::string_view line, std::uint64_t line_number) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (RE2::PartialMatch(line, *matcher_.line) && platform::text::is_valid_utf8(line)) add(line, line_number);
  }

  void add(std::string_view line, std::uint64_t line_number) {
    if (!shown_) shown_ = shown_path(file_->path(), boundary_);
    std::string text;
    if (line.size() <= kMaxShownBytes) {
      text = line;
    } else {
      const std::string_view head = line.substr(0, kMaxShownBytes);
      text = head.substr(0, platform::text::valid_utf8_prefix(head));
      text += "...";
    }
    results_->push_back(fmt::format("{}:L{}: {}", *shown_, line_number, text));
  }

  const Matcher& matcher_;
  std::uint64_t limit_;
  const std::optional<stdfs::path>& boundary_;
  const WalkedFile* file_ = nullptr;
  std::vector<std::string>* results_ = nullptr;
  std::optional<std::string> shown_;
  std::vector<char> buffer_;  // kept across files so that its storage is reused
  std::uint64_t lines_before_ = 0;  // in the pieces of the file searched already
};


// What the walk does with an entry: hidden entries are passed over whole, and a file is searched
// when the include glob takes its name and it lies inside the boundary.
WalkChoice file_choice(const WalkEntry& entry, const std::optional<GlobPattern>& include,
                       const std::optional<stdfs::path>& boundary, bool all_inside) {
  if (entry.name.starts_with('.')) return WalkChoice::Skip;
  if (entry.type != EntryType::File) return WalkChoice::Continue;
  if (include && !include->matches(entry.name)) return WalkChoice::Continue;
  if (!all_inside && !lies_within(entry.path(), *boundary)) return WalkChoice::Continue;
  return WalkChoice::Take;
}

class SearchWorker : public FileWorker {
 public:
  SearchWorker(const Matcher& matcher, std::uint64_t limit, const std::optional<stdfs::path>& boundary)
      : searcher_(matcher, limit, boundary) {}
  void handle(const WalkedFile& file, std::vector<std::string>& out) override { searcher_.search_file(file, out); }

 private:
  FileSearcher searcher_;
};

// The walk starts at the canonical search path and follows no link below it, so each entry's path
// is canonical already: no per-file realpath is needed. The threads list directories and search
// files alike; the results come back in walk order, as a search of one file after another gives.
std::vector<std::string> search_all(const Matcher& matcher, std::uint64_t limit, unsigned threads,
                                    const stdfs::path& search_path,
                                    const std::optional<GlobPattern>& include,
                                    const std::optional<stdfs::path>& boundary) {
  if (names_regular_file(search_path)) {
    std::vector<std::string> results;
    FileSearcher(matcher, limit, boundary).search_file(WalkedFile(search_path), results);
    return results;
  }
  const auto root = canonicalize(search_path);
  if (!root) return {};
  const bool all_inside = !boundary || lies_within(*root, *boundary);
  return walk_files_in_parallel(
      *root, threads,
      [&](const WalkEntry& entry) { return file_choice(entry, include, boundary, all_inside); },
      [&] { return std::make_unique<SearchWorker>(matcher, limit, boundary); }, limit);
}

}  // namespace

const ArgumentSchema& grep_schema() { return kSchema; }

std::optional<ToolError> grep_argument_error(const nlohmann::json& arguments) {
  auto values = decode_with_schema(arguments, kSchema);
  if (!values) return values.error();
  return error_of(trimmed_pattern((*values)[0]));
}

ToolOperation GrepTool::call(nlohmann::json arguments, const ToolCallContext& context) const {
  return [this, arguments = std::move(arguments), approved = context.protected_path_approved](std::stop_token) {
    return run(arguments, approved);
  };
}

ToolResult GrepTool::run(const nlohmann::json& arguments, bool protected_path_approved) const {
  auto values = decode_with_schema(arguments, kSchema);
  if (!values) return std::unexpected(values.error());
  auto pattern = trimmed_pattern((*values)[0]);
  if (!pattern) return std::unexpected(pattern.error());
  const std::uint64_t limit = search_limit((*values)[3], kDefaultLimit);
  auto matcher = compile_pattern(*pattern);
  if (!matcher) return std::unexpected(matcher.error());

  stdfs::path search_path = workspace_root_;
  if (const auto* path = std::get_if<std::string>(&(*values)[1])) {
    auto resolved = resolve_workspace_path(*path, workspace_root_, restrict_workspace_);
    if (!resolved) return std::unexpected(resolved.error());
    // A path that leads onto a protected file now (a link made after the call was judged).
    if (auto checked = check_path_at_use(*resolved, workspace_root_, restrict_workspace_, protected_path_approved);
        !checked) {
      return std::unexpected(checked.error());
    }
    search_path = std::move(*resolved);
  }
  std::optional<GlobPattern> include;
  if (const auto* given = std::get_if<std::string>(&(*values)[2])) {
    auto glob = GlobPattern::compile(platform::text::trim(*given));
    if (!glob) {
      const char* format = glob.error().kind == GlobError::Kind::Parse ? "invalid include glob: {}" : "failed to compile glob: {}";
      return std::unexpected(ToolError::invalid_arguments(fmt::format(fmt::runtime(format), glob.error().text)));
    }
    include = std::move(*glob);
  }
  std::optional<stdfs::path> boundary;
  if (restrict_workspace_) {
    auto root = canonical_workspace_root(workspace_root_);
    if (!root) return std::unexpected(root.error());
    boundary = std::move(*root);
  }

  const std::vector<std::string> results = search_all(*matcher, limit, threads_, search_path, include, boundary);
  if (results.empty()) return ToolResponse{"No matches found.", {}, false};
  std::string joined;
  for (const std::string& line : results) {
    if (!joined.empty()) joined += '\n';
    joined += line;
  }
  return ToolResponse{with_result_note(std::move(joined), fmt::format("{} matches", results.size())), {}, false};
}

}  // namespace zarn::tools::builtin
