/*
 * Checks the read tool's exact output by writing small files into a temporary workspace and
 * comparing whole result strings. Outcomes arrive in two ways and the tests keep them apart: bad
 * arguments, refused paths and a FIFO give a ToolError, while a file that was reached but cannot
 * be shown gives a response with is_error set. Paging, line cutting and size limits are tried at
 * or next to their boundaries. The last tests turn to where a path leads.
 */
#include "tools/builtin/read_file.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/tool_call_test_support.hpp"

namespace zarn::tools::builtin {
namespace {

using testing::args;
using testing::call_tool;
using testing::TempDir;
using testing::write_bytes;

class ReadFileTest : public ::testing::Test {
 protected:
  ToolResult read(nlohmann::json arguments) { return call_tool(tool, std::move(arguments)); }
  // Folds both outcomes into one string. is_error is lost here, so tests that care about it use
  // read() instead.
  std::string content(nlohmann::json arguments) {
    auto result = read(std::move(arguments));
    return result ? result->content : "ERROR " + result.error().message();
  }
  std::string numbered(int from, int to) {
    std::string out;
    for (int i = from; i <= to; ++i) out.append(i > from ? "\n" : "").append("L").append(std::to_string(i)).append(": line").append(std::to_string(i));
    return out;
  }

  // Must stay above tool, whose initialiser uses w.path(): members are built in declaration order.
  TempDir w;
  ReadFileTool tool{w.path(), true};
};

TEST_F(ReadFileTest, LineEndingsAndCounts) {
  write_bytes(w / "crlf", "a\r\nb");
  write_bytes(w / "newline", "\n");
  // A carriage return is dropped only directly before a line feed. Alone it neither ends a line
  // nor disappears, even as the last byte, so this file is one line.
  write_bytes(w / "lone_cr", "a\rb\r");
  EXPECT_EQ(content(args({{"file_path", "crlf"}})), "L1: a\nL2: b\n\n(2 lines)");
  EXPECT_EQ(content(args({{"file_path", "newline"}})), "L1: \n\n(1 lines)");
  EXPECT_EQ(content(args({{"file_path", "lone_cr"}})), "L1: a\rb\r\n\n(1 lines)");
  EXPECT_FALSE(tool.needs_approval());
  EXPECT_EQ(tool.label(), "read_file");
}

TEST_F(ReadFileTest, EmptyFileIsPastTheEnd) {
  write_bytes(w / "empty", "");
  auto result = read(args({{"file_path", "empty"}}));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->content, "offset 1 exceeds file length (0 lines)");
  EXPECT_TRUE(result->is_error);
}

TEST_F(ReadFileTest, OffsetAndLimitPaging) {
  std::string ten;
  for (int i = 1; i <= 10; ++i) ten += "line" + std::to_string(i) + "\n";
  write_bytes(w / "ten", ten);
  EXPECT_EQ(content(args({{"file_path", "ten"}, {"offset", 10}})), "L10: line10\n\n(1 lines)");
  EXPECT_EQ(content(args({{"file_path", "ten"}, {"offset", 3}, {"limit", 2}})), "L3: line3\nL4: line4\n\n(2 lines)");
  EXPECT_EQ(content(nlohmann::json::array({"ten", 9, 5})), numbered(9, 10) + "\n\n(2 lines)");
  auto past = read(args({{"file_path", "ten"}, {"offset", 11}}));
  ASSERT_TRUE(past);
  EXPECT_EQ(past->content, "offset 11 exceeds file length (10 lines)");
  EXPECT_TRUE(past->is_error);

  std::string many;
  // 2500 lines exceed the default limit of 2000, and the result does not mention the other 500.
  for (int i = 1; i <= 2500; ++i) many += "line" + std::to_string(i) + "\n";
  write_bytes(w / "many", many);
  EXPECT_EQ(content(args({{"file_path", "many"}})), numbered(1, 2000) + "\n\n(2000 lines)");
}

TEST_F(ReadFileTest, ArgumentChecksComeBeforeThePath) {
  struct Case {
    nlohmann::json arguments;
    const char* message;
  };
  // No file has this name, so an argument message proves that the path was not tried first. With
  // both values zero, offset is the one reported.
  const Case cases[] = {
      {args({{"file_path", "missing"}, {"offset", 0}}), "invalid arguments: offset must be a 1-indexed line number"},
      {args({{"file_path", "missing"}, {"offset", 0}, {"limit", 0}}),
       "invalid arguments: offset must be a 1-indexed line number"},
      {args({{"file_path", "missing"}, {"limit", 0}}), "invalid arguments: limit must be greater than zero"},
  };
  for (const Case& c : cases) EXPECT_EQ(content(c.arguments), std::string("ERROR ") + c.message);
  // An explicit null is rejected like a fraction or a negative number; it does not stand for an
  // omitted offset.
  for (const nlohmann::json& bad : {nlohmann::json(2.5), nlohmann::json(-1), nlohmann::json(nullptr)}) {
    auto result = read(args({{"file_path", "missing"}, {"offset", bad}}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ToolError::Kind::InvalidArguments) << bad;
  }
}

TEST_F(ReadFileTest, LongLinesAreCutOnCharacterBoundaries) {
  write_bytes(w / "ascii", std::string(3000, 'x'));
  EXPECT_EQ(content(args({{"file_path", "ascii"}})), "L1: " + std::string(2000, 'x') + "\n\n(1 lines)");
  // Byte 2001 falls inside "é".
  write_bytes(w / "utf8", std::string(1999, 'x') + "\xC3\xA9" + "tail");
  // After 1999 bytes only one of the 2000 kept is left, and the character needs two, so it is
  // dropped whole together with the tail.
  EXPECT_EQ(content(args({{"file_path", "utf8"}})), "L1: " + std::string(1999, 'x') + "\n\n(1 lines)");
  // The literal is split because a hex escape takes in every hex digit that follows, and b is one.
  write_bytes(w / "invalid", "a\xFF" "b");
  EXPECT_EQ(content(args({{"file_path", "invalid"}})), "L1: a\xEF\xBF\xBD" "b\n\n(1 lines)");
}

TEST_F(ReadFileTest, ImagesByExtensionOfTheCanonicalPath) {
  // The length is passed because the data holds zero bytes, where a plain C string would end.
  const std::string png("\x89PNG\r\n\x1A\n\0\0", 10);
  write_bytes(w / "Photo.PNG", png);
  auto result = read(args({{"file_path", "Photo.PNG"}, {"offset", 99}}));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->content, "[Image: Photo.PNG]");
  EXPECT_FALSE(result->is_error);
  ASSERT_EQ(result->images.size(), 1u);
  EXPECT_EQ(result->images[0], (ToolImage{png, "image/png", "Photo.PNG"}));

  // To std::filesystem a name that only starts with a dot has no extension, so this is read as
  // text.
  write_bytes(w / ".png", "dot file");
  EXPECT_EQ(content(args({{"file_path", ".png"}})), "L1: dot file\n\n(1 lines)");
  write_bytes(w / "notes.txt", "text");
  std::filesystem::create_symlink(w / "notes.txt", w / "pic.png");
  EXPECT_EQ(content(args({{"file_path", "pic.png"}})), "L1: text\n\n(1 lines)");
  // A single letter still comes back as image/jpeg: the extension alone picks the type, not the
  // bytes.
  write_bytes(w / "a.JpEg", "j");
  EXPECT_EQ(read(args({{"file_path", "a.JpEg"}}))->images.at(0).media_type, "image/jpeg");
}

TEST_F(ReadFileTest, OversizedImageIsRefused) {
  // 20971521 is 20 * 1024 * 1024 + 1, one byte over the limit; ftruncate sets that size without
  // writing data. The message gives whole megabytes, so it reads 20 MB against a maximum of 20 MB.
  const int fd = ::open((w / "big.webp").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(::ftruncate(fd, 20971521), 0);
  ::close(fd);
  auto result = read(args({{"file_path", "big.webp"}}));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->content, "Image file '" + (w / "big.webp").string() +
                                 "' is too large (20 MB). Maximum allowed size for images is 20 MB.");
  EXPECT_TRUE(result->is_error);
  EXPECT_TRUE(result->images.empty());
}

TEST_F(ReadFileTest, BinaryAndHugeFilesGetNotices) {
  write_bytes(w / "bin", std::string("ab\0cd\n", 6));
  auto binary = read(args({{"file_path", "bin"}}));
  ASSERT_TRUE(binary);
  EXPECT_EQ(binary->content, "File '" + (w / "bin").string() + "' appears to be a binary file and cannot be read as text.");
  EXPECT_TRUE(binary->is_error);

  // 100 * 1024 * 1024, which is still accepted, and one byte more. Asking for a single line does
  // not help the larger one, since the size of the file counts and not that of the page.
  for (const off_t size : {off_t{104857600}, off_t{104857601}}) {
    const int fd = ::open((w / "sparse").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    auto result = read(args({{"file_path", "sparse"}, {"limit", 1}}));
    ASSERT_TRUE(result);
    const std::string notice =
        "File '" + (w / "sparse").string() + "' is too large (100 MB). Maximum allowed size is 100 MB.";
    if (size == 104857600) {
      // Under the limit, it is read (and its zero bytes make it binary).
      EXPECT_NE(result->content, notice);
      EXPECT_NE(result->content.find("binary"), std::string::npos);
    } else {
      EXPECT_EQ(result->content, notice);
    }
    EXPECT_TRUE(result->is_error);
  }
}

TEST_F(ReadFileTest, FifoIsRefusedWithoutBlocking) {
  // A plain blocking open for reading waits for a writer, and none comes here, so a tool that
  // opened the pipe that way would hang the test.
  ASSERT_EQ(::mkfifo((w / "pipe").c_str(), 0600), 0);
  auto result = read(args({{"file_path", "pipe"}}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "tool execution failed: failed to open file '" + (w / "pipe").string() + "': not a regular file (FIFO)");
}

TEST_F(ReadFileTest, PathFailuresComeFromResolution) {
  auto result = read(args({{"file_path", "/etc/hosts"}}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "tool execution failed: path '/etc/hosts' is outside the workspace boundary");
  ReadFileTool unrestricted{w.path(), false};
  EXPECT_TRUE(call_tool(unrestricted, args({{"file_path", "/etc/hosts"}})));
}

// What a path leads to is judged when the file is opened: a link onto a protected file is
// refused unless the user approved a protected path, and so is one under the memory directory
// that leads out of it.
TEST_F(ReadFileTest, ALinkOntoAProtectedFileIsRefusedUnlessApproved) {
  write_bytes(w / ".env", "TOKEN=1");
  write_bytes(w / ".zarn/memory/MEMORY.md", "notes");
  std::filesystem::create_symlink(".env", w / "y");
  // A relative target is resolved from the link's own directory, so this one climbs from
  // .zarn/memory to the .env in the workspace root.
  std::filesystem::create_symlink("../../.env", w / ".zarn/memory/secret.md");
  EXPECT_EQ(content(args({{"file_path", "y"}})), "ERROR tool execution failed: Protected path: .env");
  EXPECT_EQ(content(args({{"file_path", ".zarn/memory/secret.md"}})), "ERROR tool execution failed: Protected path: .env");
  // An ordinary file in the same directory needs no approval, so the refusal above is due to where
  // the link leads.
  EXPECT_EQ(content(args({{"file_path", ".zarn/memory/MEMORY.md"}})), "L1: notes\n\n(1 lines)");
  ToolCallContext approved;
  approved.protected_path_approved = true;
  // Approval travels in the context, so the tool is called directly. call() only returns an
  // operation; it runs here with a stop token that can never fire.
  auto result = tool.call(args({{"file_path", "y"}}), approved)(std::stop_token{});
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->content, "L1: TOKEN=1\n\n(1 lines)");
}

}  // namespace
}  // namespace zarn::tools::builtin
