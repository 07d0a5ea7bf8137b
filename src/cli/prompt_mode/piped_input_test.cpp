#include "cli/prompt_mode/piped_input.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "cli/prompt_mode/file_capture_test_support.hpp"

namespace zarn::cli::prompt_mode {
namespace {

TEST(WrapPipedInput, KeepsLeadingBlanksAndCutsTrailingWhiteSpace) {
  struct Row {
    std::string input;
    std::string wrapped;
  };
  const Row rows[] = {
      {"data", "<stdin>\ndata\n</stdin>\n\n@alice sum"},
      {"  a\n\nb \n\n\t\n", "<stdin>\n  a\n\nb\n</stdin>\n\n@alice sum"},
      {"x\u3000\u00a0", "<stdin>\nx\n</stdin>\n\n@alice sum"},
      {" \n\t\r\n\u2028", "@alice sum"},
      {"", "@alice sum"},
  };
  for (const Row& row : rows) EXPECT_EQ(wrap_piped_input(row.input, "@alice sum"), row.wrapped) << row.input;
}

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read_end = fds[0];
    write_end = fds[1];
  }
  ~Pipe() {
    if (read_end >= 0) ::close(read_end);
    if (write_end >= 0) ::close(write_end);
  }
  void close_write() {
    ::close(write_end);
    write_end = -1;
  }
};

std::string read_with_warnings(int fd, std::string& warnings) {
  test::Capture stream;
  std::string prompt = prompt_with_piped_input(fd, "@a go", stream.file()).value_or("<stopped>");
  warnings = stream.text();
  return prompt;
}

TEST(PromptWithPipedInput, ReadsToTheEndAcrossWritesAndReplacesOnlyTheBadByte) {
  Pipe pipe;
  // More than one read's worth, with a character split between two writes and one stray byte.
  const std::string head(70000, 'h');
  std::thread writer([&] {
    const std::string first = head + "\xE2\x82";
    const std::string second = "\xAC ok \xFF end\n\n";
    EXPECT_EQ(::write(pipe.write_end, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    EXPECT_EQ(::write(pipe.write_end, second.data(), second.size()), static_cast<ssize_t>(second.size()));
    pipe.close_write();
  });
  std::string warnings;
  const std::string prompt = read_with_warnings(pipe.read_end, warnings);
  writer.join();
  EXPECT_EQ(prompt, "<stdin>\n" + head + "€ ok \uFFFD end\n</stdin>\n\n@a go");
  EXPECT_EQ(warnings, "");
}

TEST(PromptWithPipedInput, ALargeInputArrivesWhole) {
  // Past several doublings of the buffer that holds what is read, each line different so that a
  // lost or repeated stretch shows. From a file, so that a reader stopping early cannot leave a
  // writer blocked.
  std::string input;
  for (int i = 0; input.size() < (std::size_t{20} << 20); ++i) input += "line " + std::to_string(i) + "\n";
  const int fd = ::memfd_create("piped", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
  std::string warnings;
  const std::string prompt = read_with_warnings(fd, warnings);
  ::close(fd);
  input.pop_back();  // the trailing line feed is cut
  ASSERT_EQ(prompt.size(), input.size() + std::string_view("<stdin>\n\n</stdin>\n\n@a go").size());
  EXPECT_TRUE(prompt == "<stdin>\n" + input + "\n</stdin>\n\n@a go");
  EXPECT_EQ(warnings, "");
}

TEST(PromptWithPipedInput, AFirstReadThatFailsWarnsAndKeepsThePrompt) {
  Pipe pipe;
  std::string warnings;
  // The write end of a pipe cannot be read.
  EXPECT_EQ(read_with_warnings(pipe.write_end, warnings), "@a go");
  EXPECT_EQ(warnings, "Warning: failed to read stdin: Bad file descriptor (os error 9)\n");
  // Nor is it waited on while a stop could come.
  Pipe stop;
  test::Capture stream;
  EXPECT_EQ(prompt_with_piped_input(pipe.write_end, "@a go", stream.file(), stop.read_end), "@a go");
  EXPECT_EQ(stream.text(), "Warning: failed to read stdin: Bad file descriptor (os error 9)\n");
}


// The stop ends the read at once, whatever the writer does, and nothing of the input counts;
// without it the input is read to its end as before.
TEST(PromptWithPipedInput, TheStopEndsTheReadAndDropsTheInput) {
  enum class When { Never, DuringTheRead, BeforeTheRead };
  for (const When when : {When::Never, When::DuringTheRead, When::BeforeTheRead}) {
    SCOPED_TRACE(static_cast<int>(when));
    Pipe input, stop;
    ASSERT_EQ(::write(input.write_end, "part", 4), 4);
    if (when != When::DuringTheRead) input.close_write();  // else a writer that never ends
    if (when == When::BeforeTheRead) {
      ASSERT_EQ(::write(stop.write_end, "x", 1), 1);
    }
    std::thread stopper([&] {
      if (when != When::DuringTheRead) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_EQ(::write(stop.write_end, "x", 1), 1);
    });
    test::Capture warnings;
    const auto prompt = prompt_with_piped_input(input.read_end, "@a go", warnings.file(), stop.read_end);
    stopper.join();
    if (when == When::Never) {
      EXPECT_EQ(prompt, "<stdin>\npart\n</stdin>\n\n@a go");
    } else {
      EXPECT_EQ(prompt, std::nullopt);
    }
    EXPECT_EQ(warnings.text(), "");
  }
}

}  // namespace
}  // namespace zarn::cli::prompt_mode
