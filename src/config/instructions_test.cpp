#include "config/instructions.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "support/temp_dir.hpp"

namespace zarn::config {
namespace {

namespace fs = std::filesystem;

class ProjectInstructions : public ::testing::Test {
 protected:
  void SetUp() override {
    inner_ = root_ / "home" / "project";
    fs::create_directories(inner_);
    // Whatever lies above the temporary directory comes first in every result.
    outside_ = read_project_instructions(root_.parent_path()).text;
  }

  static void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::optional<std::string> expected(const std::string& ours) const {
    return outside_ ? *outside_ + "\n\n" + ours : ours;
  }

  zarn::test::TempDir scratch_;
  const fs::path root_ = scratch_.path();
  fs::path inner_;
  std::optional<std::string> outside_;
};

TEST_F(ProjectInstructions, JoinsOutermostFirstWithABlankLine) {
  EXPECT_EQ(read_project_instructions(inner_).text, outside_);
  write(root_ / "home" / "AGENTS.md", "home rules");
  write(inner_ / "AGENTS.md", "project rules\r\n");
  EXPECT_EQ(read_project_instructions(inner_).text, expected("home rules\n\nproject rules\r\n"));
}

TEST_F(ProjectInstructions, EmptyFileCountsAndUnusableFilesAreSkipped) {
  write(root_ / "AGENTS.md", "outer");
  write(inner_ / "AGENTS.md", "");
  fs::create_directory(root_ / "home" / "AGENTS.md");  // a directory of that name: skipped
  EXPECT_EQ(read_project_instructions(inner_).text, expected("outer\n\n"));

  write(root_ / "AGENTS.md", "bad \xFF utf-8");
  write(inner_ / "AGENTS.md", "good");
  EXPECT_EQ(read_project_instructions(inner_).text, expected("good"));
}

TEST_F(ProjectInstructions, CutsAtTheLimitOnACharacterBoundary) {
  const std::string notice(kInstructionsTruncatedNotice);
  struct Case {
    std::string text;
    std::string kept;
  };
  const std::string filler(kInstructionsLimitBytes - 1, 'a');
  const Case cases[] = {
      // exactly at the limit: whole
      {filler + "b", filler + "b"},
      // one byte over, the last byte a character of its own
      {filler + "bc", filler + "b" + notice},
      // a three-byte character straddles the limit: cut before its first byte
      {filler + "\xE2\x82\xAC", filler + notice},
      // a 102,401-byte file whose last character starts two bytes before the limit
      {std::string(kInstructionsLimitBytes - 2, 'a') + "\xE2\x82\xAC",
       std::string(kInstructionsLimitBytes - 2, 'a') + notice},
      // a three-byte character ends exactly at the limit, one byte follows
      {std::string(kInstructionsLimitBytes - 3, 'a') + "\xE2\x82\xAC" + "z",
       std::string(kInstructionsLimitBytes - 3, 'a') + "\xE2\x82\xAC" + notice},
  };
  for (const auto& c : cases) {
    write(inner_ / "AGENTS.md", c.text);
    EXPECT_EQ(read_project_instructions(inner_).text, expected(c.kept)) << c.text.size();
  }
}

TEST_F(ProjectInstructions, InvalidUtf8BeyondTheLimitStillRefusesTheFile) {
  write(inner_ / "AGENTS.md", std::string(kInstructionsLimitBytes * 3, 'a') + "\xC3");
  EXPECT_EQ(read_project_instructions(inner_).text, outside_);
}

}  // namespace
}  // namespace zarn::config
