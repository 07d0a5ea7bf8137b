/*
 * Walks command directories and turns their Markdown files into entries of one CustomCommandMap.
 * load_custom_commands passes each existing search directory to discover_custom_commands, which
 * starts the recursive walk. All the walks fill the same map and a name already there stays, so
 * the order of the directories decides which file wins. A file or directory that cannot be read is
 * logged and skipped, and the rest still load.
 */
#include "core/custom_command/discovery.hpp"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "core/custom_command/parser.hpp"
#include "core/skill/discovery.hpp"
#include "platform/fs/error_text.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"

namespace zarn::core::custom_command {
namespace {

namespace stdfs = std::filesystem;
namespace log = platform::log;

// Far above any prompt template; keeps a stray huge file from filling memory.
constexpr std::size_t kMaxCommandFileBytes = 16 * 1024 * 1024;

// Device and inode identify a directory whatever path or link led to it, which comparing paths
// would not.
struct DirectoryId {
  dev_t device;
  ino_t inode;
  bool operator==(const DirectoryId&) const = default;
};

// stat follows links, so a link to a directory counts as one; a dangling link or a plain file
// gives nullopt.
std::optional<DirectoryId> directory_id(const stdfs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return DirectoryId{st.st_dev, st.st_ino};
}

// The dot must not come first: "x.y.md" passes, ".md" and "b.MD" do not.
bool is_command_file_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "md";
}

// The path must already have passed is_command_file_name, since three bytes are cut off unchecked.
// Below its base, git/commit.md becomes "git/commit" and then "git:commit".
std::string command_name(const stdfs::path& path, const stdfs::path& base) {
  stdfs::path relative = path.lexically_relative(base);
  if (relative.empty() || *relative.begin() == "..") relative = path;
  std::string name = platform::text::decode_lossy(relative.string());
  name.resize(name.size() - 3);  // ".md"
  std::ranges::replace(name, '/', ':');
  std::ranges::replace(name, '\\', ':');
  return name;
}

// `inside` holds the directories from the starting point down to `dir`, not every one visited. A
// directory linked from two places is therefore read under both names, while a link back to an
// ancestor is skipped.
void discover_below(const stdfs::path& dir, const stdfs::path& base, CustomCommandMap& commands,
                    std::vector<DirectoryId>& inside) {
  std::error_code error;
  stdfs::directory_iterator entries(dir, error);
  if (error) {
    log::warn(kDiscoveryLogTarget, "Failed to read commands directory",
              {{"path", log::display(platform::fs::display_path(dir))}, {"error", log::display(error.message())}});
    return;
  }
  for (; !error && entries != stdfs::directory_iterator(); entries.increment(error)) {
    const stdfs::path path = dir / entries->path().filename();
    if (const auto id = directory_id(path)) {
      if (std::ranges::find(inside, *id) != inside.end()) continue;
      inside.push_back(*id);
      discover_below(path, base, commands, inside);
      inside.pop_back();
      continue;
    }
    if (!is_command_file_name(path.filename().string())) continue;
    std::string name = command_name(path, base);
    // Checked before reading, so a file that loses its name to an earlier one cannot cause a
    // warning.
    if (commands.contains(name)) continue;
    auto read = platform::fs::read_file_bounded(path, kMaxCommandFileBytes, platform::fs::OverLimit::Refuse);
    std::string failure;
    if (!read) {
      failure = platform::fs::fs_error_text(read.error());
    } else if (!platform::text::is_valid_utf8(read->bytes)) {
      failure = "stream did not contain valid UTF-8";
    }
    if (!failure.empty()) {
      log::warn(kDiscoveryLogTarget, "Failed to read command file",
                {{"path", log::display(platform::fs::display_path(path))}, {"error", log::display(failure)}});
      continue;
    }
    ParsedCommandFile parsed = parse_command_file(read->bytes);
    // The name is copied here because the emplace below moves the original into the key.
    CustomCommand command{.name = name,
                          .description = std::move(parsed.description),
                          .argument_hint = std::move(parsed.argument_hint),
                          .body = std::move(parsed.body)};
    commands.emplace(std::move(name), std::move(command));
  }
}

}  // namespace

void discover_custom_commands(const stdfs::path& dir, const stdfs::path& base, CustomCommandMap& commands) {
  std::vector<DirectoryId> inside;
  // Recording the start itself stops a link to "." from entering it again.
  if (const auto id = directory_id(dir)) inside.push_back(*id);
  discover_below(dir, base, commands, inside);
}

CustomCommandMap load_custom_commands(const stdfs::path& project) {
  CustomCommandMap commands;
  for (const stdfs::path& dir : skill::skill_search_dirs(project, "commands")) {
    // Absent directories are normal here; without this check each would log a warning.
    if (directory_id(dir)) discover_custom_commands(dir, dir, commands);
  }
  return commands;
}

}  // namespace zarn::core::custom_command
