#include "tools/protected_paths.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "tools/builtin/edit_file.hpp"
#include "tools/builtin/grep.hpp"
#include "tools/builtin/read_file.hpp"
#include "tools/tool_call_test_support.hpp"

namespace zarn::tools {
namespace {

namespace stdfs = std::filesystem;
using testing::args;
using testing::call_tool;
using testing::TempDir;
using testing::write_bytes;

// The path as it is judged outside a workspace: its components without the leading "/".
std::string outside_text(const stdfs::path& path) { return path.relative_path().string(); }

// The project directory removed while the tools that judge a path where it leads still hold it:
// unrestricted, they reach files elsewhere as before and still refuse protected ones; restricted,
// nothing can be judged inside a root that is gone.
TEST(PathAtUse, AWorkspaceRootThatIsGoneMattersOnlyWhenRestricted) {
  TempDir scratch;
  const stdfs::path root = scratch.path() / "project";
  const stdfs::path elsewhere = stdfs::canonical(scratch.path()) / "elsewhere";
  stdfs::create_directories(root);
  write_bytes(elsewhere / "notes.txt", "hello\n");
  write_bytes(elsewhere / ".bashrc", "hello\n");
  stdfs::remove_all(root);

  struct Case {
    std::string_view tool;
    std::function<std::unique_ptr<Tool>(bool restrict_workspace)> make;
    std::function<nlohmann::json(const stdfs::path&)> arguments;
  };
  // The edit goes last: it changes what the others look for.
  const Case cases[] = {
      {"read_file", [&](bool r) { return std::make_unique<builtin::ReadFileTool>(root, r); },
       [](const stdfs::path& file) { return args({{"file_path", file.string()}}); }},
      {"grep", [&](bool r) { return std::make_unique<builtin::GrepTool>(root, r); },
       [](const stdfs::path& file) { return args({{"pattern", "hello"}, {"path", file.string()}}); }},
      {"edit_file", [&](bool r) { return std::make_unique<builtin::EditFileTool>(root, r); },
       [](const stdfs::path& file) {
         return args({{"file_path", file.string()}, {"old_string", "hello"}, {"new_string", "hullo"}});
       }},
  };
  for (const Case& c : cases) {
    const auto unrestricted = c.make(false);
    const auto reached = call_tool(*unrestricted, c.arguments(elsewhere / "notes.txt"));
    ASSERT_TRUE(reached.has_value()) << c.tool << ": " << reached.error().message();
    EXPECT_FALSE(reached->is_error) << c.tool << ": " << reached->content;

    const auto guarded = call_tool(*unrestricted, c.arguments(elsewhere / ".bashrc"));
    ASSERT_FALSE(guarded.has_value()) << c.tool;
    EXPECT_EQ(guarded.error().message(),
              "tool execution failed: Protected path: " + outside_text(elsewhere / ".bashrc")) << c.tool;

    const auto restricted = call_tool(*c.make(true), c.arguments(elsewhere / "notes.txt"));
    ASSERT_FALSE(restricted.has_value()) << c.tool;
    EXPECT_TRUE(restricted.error().message().starts_with("tool execution failed: failed to resolve workspace path '" +
                                                          root.string() + "': "))
        << c.tool << ": " << restricted.error().message();
  }
}

}  // namespace
}  // namespace zarn::tools
