/*
 * Finds SKILL.md files below a list of roots and turns them into skills, one for each name. A
 * single Discovery is carried through all roots, and its maps remember names, walked directories
 * and read files across them. Each root is walked with visit, which decides whether to enter a
 * directory and passes new SKILL.md files to add. The first skill of a name is kept, so the order
 * in which the roots are searched is their priority.
 */
#include "core/skill/discovery.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <expected>
#include <set>
#include <utility>

#include <sys/stat.h>

#include "config/paths.hpp"
#include "core/front_matter.hpp"
#include "platform/log/log.hpp"
#include "platform/text/code_points.hpp"
#include "platform/text/utf8.hpp"
#include "tools/walk.hpp"

namespace zarn::core::skill {
namespace {

namespace stdfs = std::filesystem;
namespace log = platform::log;
namespace text = platform::text;
using tools::EntryType;
using tools::WalkEntry;
using tools::WalkStep;

// Entries at depth 1 to 4 below a root are visited: root/a/b/c/SKILL.md is the deepest found.
constexpr std::size_t kMaxDepth = 4;
// Counted in characters, not bytes; a longer name is only warned about.
constexpr std::size_t kMaxNameChars = 64;
constexpr std::array<std::string_view, 7> kSkippedDirectories = {
    ".git", "dist", ".venv", "build", "target", "__pycache__", "node_modules"};

// skill_from asks for compatibility and metadata by these same names, so a renamed field has to
// change in both places.
constexpr FieldSpec kFields[] = {
    {"name", FieldKind::Text},
    {"description", FieldKind::Text},
    {"compatibility", FieldKind::Text},
    {"metadata", FieldKind::TextMap},
};

bool is_skipped_directory(std::string_view name) {
  return std::ranges::find(kSkippedDirectories, name) != kSkippedDirectories.end();
}

// A trailing slash leaves a path without a filename, so the parent's is taken: both "x/build" and
// "x/build/" give "build". Without this, such a root would slip past the skip list.
std::string last_component(const stdfs::path& path) {
  const stdfs::path normal = path.lexically_normal();
  return (normal.has_filename() ? normal.filename() : normal.parent_path().filename()).string();
}

constexpr DefinitionTexts kTexts{.read_failed = "failed to read SKILL.md: ",
                                 .no_front_matter = "invalid YAML frontmatter: no YAML frontmatter found",
                                 .invalid_yaml = "invalid YAML frontmatter: "};

// The common end of loading from disk and parsing given text. An error is passed on unchanged, so
// both ways report failures alike.
[[nodiscard]] std::expected<Skill, std::string> skill_from(std::expected<DefinitionFile, std::string> file,
                                                         const stdfs::path& location) {
  if (!file) return std::unexpected(std::move(file.error()));
  Skill skill;
  skill.name = std::move(file->name);
  skill.description = std::move(file->description);
  skill.location = location;
  skill.directory = location.parent_path();
  skill.compatibility = text_field(file->fields, "compatibility");
  skill.metadata = text_map_field(file->fields, "metadata");
  return skill;
}

[[nodiscard]] std::expected<Skill, std::string> load_skill(const stdfs::path& location) {
  return skill_from(load_definition_file(location, kFields, kTexts), location);
}

// Only logs; the skill is kept under the name from its front matter. The directory comparison is
// left out when the directory name is empty or not valid UTF-8.
void warn_about_name(const Skill& skill) {
  const std::string directory_name = skill.directory.filename().string();
  if (!directory_name.empty() && text::is_valid_utf8(directory_name) && directory_name != skill.name) {
    log::warn(kLogTarget, "skill name does not match directory name",
              {{"skill_name", skill.name}, {"dir_name", directory_name}});
  }
  if (text::char_count(skill.name) > kMaxNameChars) {
    log::warn(kLogTarget, "skill name exceeds 64 characters", {{"skill_name", skill.name}});
  }
}

// Identifies a file or directory whatever path led to it. The ordering is needed for use as a map
// and set key.
struct FileId {
  dev_t device;
  ino_t inode;
  auto operator<=>(const FileId&) const = default;
};

class Discovery {
 public:
  void search(const stdfs::path& root) {
    // stat follows symbolic links, so a root may itself be a link to a directory. A root that is
    // missing or is no directory is passed over silently, as the standard places often do not
    // exist.
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    if (is_skipped_directory(last_component(root))) return;
    if (!first_walk({st.st_dev, st.st_ino}, kMaxDepth)) return;
    tools::walk_tree(root, [this](const WalkEntry& entry) { return visit(entry); });
  }

  // Moves the skills out, so it can only be called on a Discovery that is given up. The map's
  // order makes the result sorted by name.
  std::vector<Skill> result() && {
    std::vector<Skill> skills;
    skills.reserve(by_name_.size());
    for (auto& [name, skill] : by_name_) skills.push_back(std::move(skill));
    return skills;
  }

 private:
  WalkStep visit(const WalkEntry& entry) {
    if (entry.type == EntryType::Directory) return enter(entry) ? WalkStep::Continue : WalkStep::Skip;
    // The name is tested first, so only SKILL.md files are recorded as read. A file is recorded
    // before it is parsed, so a broken one is not tried and logged again through another root.
    if (entry.type == EntryType::File && entry.name == "SKILL.md" && first_read(entry.path())) add(entry.path());
    return WalkStep::Continue;
  }

  // The same file reached again through another root is not a second skill.
  bool first_read(const stdfs::path& path) {
    struct stat st {};
    // When the file cannot be examined it still goes on to add, which logs a failed load instead
    // of losing the file silently.
    if (::lstat(path.c_str(), &st) != 0) return true;
    return read_.insert({st.st_dev, st.st_ino}).second;
  }

  bool enter(const WalkEntry& entry) {
    // A directory at depth 4 is not entered, since its contents would lie at depth 5. One at depth
    // 3 is entered with one level left, just enough for its own SKILL.md.
    if (entry.depth >= kMaxDepth || is_skipped_directory(entry.name)) return false;
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0) return false;
    return first_walk({st.st_dev, st.st_ino}, kMaxDepth - entry.depth);
  }

  // A directory reached again (a bind mount, a root that links into another root, an extra path
  // naming a standard one) is walked only when this time reaches deeper below it.
  bool first_walk(FileId id, std::size_t levels_below) {
    auto [it, inserted] = walked_.try_emplace(id, levels_below);
    if (inserted) return true;
    // Example: a directory met at depth 3 is stored with 1 level. If it is later a root itself it
    // has 4, so it is walked again and 4 is stored; a third visit with 4 or fewer is refused.
    // Files seen in the earlier walk are held back by first_read.
    if (it->second >= levels_below) return false;
    it->second = levels_below;
    return true;
  }

  void add(const stdfs::path& location) {
    auto skill = load_skill(location);
    if (!skill) {
      log::warn(kLogTarget, "failed to parse SKILL.md, skipping",
                {{"path", location.string()}, {"error", skill.error()}});
      return;
    }
    // This comes before the collision check, so a skill that is then dropped can still be warned
    // about.
    warn_about_name(*skill);
    const auto existing = by_name_.find(skill->name);
    if (existing != by_name_.end()) {
      log::warn(kLogTarget, "skill name collision, keeping higher-priority version",
                {{"skill_name", skill->name},
                 {"shadowed_by", existing->second.location.string()},
                 {"new_location", location.string()}});
      return;
    }
    // The key needs its own copy of the name, because the skill is moved into the map with its
    // name.
    std::string name = skill->name;
    by_name_.emplace(std::move(name), std::move(*skill));
  }

  std::map<std::string, Skill> by_name_;
  // The most levels below each directory that a walk has been allowed so far.
  std::map<FileId, std::size_t> walked_;
  std::set<FileId> read_;
};

std::optional<stdfs::path> home_directory() {
  // A HOME that is set but empty still counts, so USERPROFILE is not consulted and the paths built
  // on it are relative.
  if (const char* home = std::getenv("HOME")) return stdfs::path(home);
  if (const char* profile = std::getenv("USERPROFILE")) return stdfs::path(profile);
  return std::nullopt;
}

}  // namespace

// The location is recorded in the skill, not opened here, and the name warnings of discovery are
// not given.
std::expected<Skill, std::string> parse_skill_file(std::string_view text, const stdfs::path& location) {
  return skill_from(parse_definition_text(text, kFields, kTexts), location);
}

std::vector<stdfs::path> skill_search_dirs(const stdfs::path& project, std::string_view sub) {
  std::vector<stdfs::path> dirs;
  const auto add_three = [&](const stdfs::path& base) {
    constexpr std::string_view kDefinitionDirectories[] = {config::kDotDirectory, ".agents", ".claude"};
    for (const std::string_view hidden : kDefinitionDirectories) dirs.push_back(base / hidden / sub);
  };
  // The project comes before the home directory so that its skills win over the user's.
  add_three(project);
  if (const auto home = home_directory()) add_three(*home);
  return dirs;
}

std::vector<Skill> discover_skills(const stdfs::path& project, const std::vector<stdfs::path>& extra_paths) {
  Discovery discovery;
  for (const auto& root : skill_search_dirs(project, "skills")) discovery.search(root);
  // Extra paths come last, so they can add skills but not replace one found in a standard
  // directory.
  for (const auto& root : extra_paths) discovery.search(root);
  return std::move(discovery).result();
}

}  // namespace zarn::core::skill
