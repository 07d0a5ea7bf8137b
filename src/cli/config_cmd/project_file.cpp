/*
 * Decides whether the project file may be edited, before the user answers any questions. It works
 * out where a write would really land, compares that place with the resolved project directory,
 * and only then has the file's contents checked. Nothing is written here.
 */
#include "cli/config_cmd/project_file.hpp"

#include <optional>
#include <system_error>

#include "cli/config_cmd/list.hpp"
#include "config/writer.hpp"

namespace zarn::cli::config_cmd {
namespace {

namespace fs = std::filesystem;

// Bounds the walk, so links that point at each other end in nullopt instead of an endless loop.
constexpr int kMaxLinks = 40;

// Where a write to `path` would land: every link followed, a dangling last one included (the
// writer would create its target). None when the links loop or cannot be read.
std::optional<fs::path> landing_place(fs::path path) {
  std::error_code error;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    // Links among the parent directories are resolved here, while the last name is kept apart so
    // that its own link can be followed by hand, even to a missing target.
    const fs::path directory = fs::weakly_canonical(path.parent_path(), error);
    if (error) return std::nullopt;
    const fs::path here = directory / path.filename();
    // A file that does not exist yet is not a link either, so its future place is returned.
    if (!fs::is_symlink(fs::symlink_status(here, error))) return here;
    const fs::path target = fs::read_symlink(here, error);
    if (error) return std::nullopt;
    // A relative target counts from the directory that holds the link, not from the working
    // directory.
    path = target.is_absolute() ? target : directory / target;
  }
  return std::nullopt;
}

// Compares whole path components, since a text prefix would wrongly place `/a/proj2` inside
// `/a/proj`.
bool is_within(const fs::path& path, const fs::path& root) {
  auto part = path.begin();
  for (const auto& step : root) {
    if (part == path.end() || *part != step) return false;
    ++part;
  }
  return true;
}

}  // namespace

Outcome<> check_project_file(const fs::path& project_path) {
  std::error_code error;
  const fs::path file = fs::absolute(project_path, error);
  // Both parents are taken before links are resolved. If `/p/.zarn` links to `/x`, the project
  // stays `/p` while the landing place is `/x/settings.toml`, which is refused.
  const fs::path project = fs::weakly_canonical(file.parent_path().parent_path(), error);
  const auto landing = landing_place(file);
  if (!landing) {
    return std::unexpected(CommandError::plain(cell(project_path.string()) + " is a link that cannot be followed"));
  }
  if (!is_within(*landing, project)) {
    return std::unexpected(CommandError::plain(cell(project_path.string()) + " is a link to " + cell(landing->string()) +
                                               ", outside the project; not editing it"));
  }
  if (auto forms = config::check_agent_forms(project_path); !forms) {
    return std::unexpected(CommandError::from(forms.error()));
  }
  return {};
}

}  // namespace zarn::cli::config_cmd
