#include "tools/builtin/grep.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/tool_call_test_support.hpp"

namespace zarn::tools::builtin {
namespace {

using testing::args;
using testing::call_tool;
using testing::TempDir;
using testing::write_bytes;

class GrepTest : public ::testing::Test {
 protected:
  std::string content(nlohmann::json arguments) { return content_of(tool, std::move(arguments)); }
  static std::string content_of(const Tool& t, nlohmann::json arguments) {
    auto result = call_tool(t, std::move(arguments));
    return result ? result->content : "ERROR " + result.error().message();
  }

  TempDir w;
  GrepTool tool{w.path(), true};
};

// settings.worker_threads bounds the walk's threads; the processors and the walk's own cap still do.
TEST(GrepThreads, WorkerThreadsBoundTheWalk) {
  const unsigned most = search_threads(1'000);
  EXPECT_GE(most, 1u);
  EXPECT_LE(most, 8u);
  EXPECT_EQ(search_threads(1), 1u);
  EXPECT_EQ(search_threads(0), 1u);
  EXPECT_EQ(search_threads(2), std::min(most, 2u));
}

// One thread searches what several do, in the same order.
TEST_F(GrepTest, OneWorkerThreadFindsWhatSeveralFind) {
  for (int i = 0; i < 40; ++i) write_bytes(w / ("d" + std::to_string(i % 5)) / ("f" + std::to_string(i) + ".txt"), "x\nneedle\n");
  const GrepTool single{w.path(), true, 1};
  const auto arguments = args({{"pattern", "needle"}, {"limit", 1000}});
  EXPECT_EQ(content_of(single, arguments), content(arguments));
  EXPECT_NE(content(arguments).find("needle"), std::string::npos);
}

TEST_F(GrepTest, LinesNumbersAndLimit) {
  write_bytes(w / "three.txt", "match one\nnothing\r\nmatch three");
  EXPECT_EQ(content(args({{"pattern", "match"}})), "three.txt:L1: match one\nthree.txt:L3: match three\n\n(2 matches)");
  EXPECT_EQ(content(args({{"pattern", "match"}, {"limit", 1}})), "three.txt:L1: match one\n\n(1 matches)");
  EXPECT_EQ(content(args({{"pattern", "match"}, {"limit", 0}})), "three.txt:L1: match one\n\n(1 matches)");
  EXPECT_EQ(content(args({{"pattern", "^nothing$"}})), "three.txt:L2: nothing\n\n(1 matches)");  // "\r" removed
  EXPECT_EQ(content(args({{"pattern", "one.nothing"}})), "No matches found.");
  EXPECT_EQ(content(args({{"pattern", "x*"}})),
            "three.txt:L1: match one\nthree.txt:L2: nothing\nthree.txt:L3: match three\n\n(3 matches)");
}

TEST_F(GrepTest, LineNumbersSurviveChunksAndInvalidLines) {
  // Lines cross the 8192-byte read chunks; chunks without a match are passed over as a whole.
  std::string text;
  for (int i = 1; i <= 5000; ++i) {
    if (i == 2000) {
      text += "bad \xff needle\n";
    } else if (i == 2001) {
      text += "needle 2001\n";  // shares a chunk with the invalid line
    } else if (i % 1000 == 0) {
      text += "needle " + std::to_string(i) + "\n";
    } else {
      text += "filler line number " + std::to_string(i) + "\n";
    }
  }
  write_bytes(w / "big.txt", text + "needle last");
  EXPECT_EQ(content(args({{"pattern", "needle"}})),
            "big.txt:L1000: needle 1000\nbig.txt:L2001: needle 2001\nbig.txt:L3000: needle 3000\nbig.txt:L4000: needle 4000\n"
            "big.txt:L5000: needle 5000\nbig.txt:L5001: needle last\n\n(6 matches)");
  EXPECT_EQ(content(args({{"pattern", "^needle \\d+$"}, {"limit", 2}})),
            "big.txt:L1000: needle 1000\nbig.txt:L2001: needle 2001\n\n(2 matches)");
}

TEST_F(GrepTest, FilesReadInPiecesGiveWhatAWholeReadGives) {
  // Well over the 256 KiB pieces a file is read in: matches fall on every side of the piece
  // boundaries, one line is longer than a piece, CRLF ends some lines and the last has no end.
  std::vector<std::string> lines;
  for (int i = 1; i <= 40000; ++i) {
    if (i == 17000) {
      lines.push_back(std::string(300 * 1024, 'x') + " needle 17000");
    } else if (i % 29 == 0) {
      lines.push_back("needle " + std::to_string(i) + (i % 2 == 0 ? "\r" : ""));
    } else {
      lines.push_back("filler line number " + std::to_string(i));
    }
  }
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  text.pop_back();
  write_bytes(w / "big.txt", text);

  const auto expected = [&](const std::function<bool(std::string_view)>& matches) {
    std::string out;
    std::size_t count = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::string_view line = lines[i];
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (!matches(line)) continue;
      const std::string shown = line.size() > 500 ? std::string(line.substr(0, 500)) + "..." : std::string(line);
      out += "big.txt:L" + std::to_string(i + 1) + ": " + shown + "\n";
      ++count;
    }
    return out + "\n(" + std::to_string(count) + " matches)";
  };
  const auto is_numbered = [](std::string_view line) {
    return line.starts_with("needle ") && line.find_first_not_of("0123456789", 7) == std::string_view::npos;
  };
  const auto holds_needle = [](std::string_view line) { return line.find("needle") != std::string_view::npos; };
  // A literal, an expression searched over the whole piece, and one tried line by line.
  EXPECT_EQ(content(args({{"pattern", "needle"}, {"limit", 2000}})), expected(holds_needle));
  EXPECT_EQ(content(args({{"pattern", "^needle \\d+$"}, {"limit", 2000}})), expected(is_numbered));
  EXPECT_EQ(content(args({{"pattern", "n(e|E)edle\\s\\d"}, {"limit", 2000}})), expected(holds_needle));
}

TEST_F(GrepTest, LongLinesAreCutOnACharacter) {
  write_bytes(w / "a.txt", std::string(500, 'a') + "\n" + std::string(501, 'b') + "\n" + std::string(499, 'c') + "é\n");
  EXPECT_EQ(content(args({{"pattern", "a"}})), "a.txt:L1: " + std::string(500, 'a') + "\n\n(1 matches)");
  EXPECT_EQ(content(args({{"pattern", "b"}})), "a.txt:L2: " + std::string(500, 'b') + "...\n\n(1 matches)");
  EXPECT_EQ(content(args({{"pattern", "c"}})), "a.txt:L3: " + std::string(499, 'c') + "...\n\n(1 matches)");
}

TEST_F(GrepTest, LiteralsAndWholeTextSearchesFindWhatLinesFind) {
  write_bytes(w / "a.txt", "ac\nabbc\ncolor and colour\nxay xby\nfoo\nbar\naab\n{x}\nabc");
  EXPECT_EQ(content(args({{"pattern", "ab*c"}})), "a.txt:L1: ac\na.txt:L2: abbc\na.txt:L9: abc\n\n(3 matches)");
  EXPECT_EQ(content(args({{"pattern", "colou?r and"}})), "a.txt:L3: color and colour\n\n(1 matches)");
  EXPECT_EQ(content(args({{"pattern", "x(a|b)y"}})), "a.txt:L4: xay xby\n\n(1 matches)");
  EXPECT_EQ(content(args({{"pattern", "^foo|bar$"}})), "a.txt:L5: foo\na.txt:L6: bar\n\n(2 matches)");
  EXPECT_EQ(content(args({{"pattern", "a{2}b"}})), "a.txt:L7: aab\n\n(1 matches)");
  EXPECT_EQ(content(args({{"pattern", "\\{x\\}"}})), "a.txt:L8: {x}\n\n(1 matches)");
  EXPECT_EQ(content(args({{"pattern", "(?i)ABC"}})), "a.txt:L9: abc\n\n(1 matches)");
  // A whole-text match after the last line feed is no line of the file.
  write_bytes(w / "a.txt", "abc\n");
  EXPECT_EQ(content(args({{"pattern", "^\\B"}})), "No matches found.");
}

TEST_F(GrepTest, WhichFilesAreSearched) {
  write_bytes(w / "d/x.txt", "hit");
  write_bytes(w / "d/x.md", "hit");
  write_bytes(w / ".env", "hit");
  write_bytes(w / ".github/y.txt", "hit");
  write_bytes(w / "bin.dat", std::string("hit\0", 4));
  std::filesystem::create_symlink(w / "d/x.txt", w / "link.txt");
  EXPECT_EQ(content(args({{"pattern", "hit"}, {"include", " *.txt "}})), "d/x.txt:L1: hit\n\n(1 matches)");
  EXPECT_EQ(content(args({{"pattern", "hit"}, {"include", "d/*.txt"}})), "No matches found.");
  // A protected file is searched only when the user approved the call knowing that.
  EXPECT_EQ(content(args({{"pattern", "hit"}, {"path", ".env"}})), "ERROR tool execution failed: Protected path: .env");
  ToolCallContext approved;
  approved.protected_path_approved = true;
  auto searched = tool.call(args({{"pattern", "hit"}, {"path", ".env"}}), approved)(std::stop_token{});
  ASSERT_TRUE(searched.has_value());
  EXPECT_EQ(searched->content, ".env:L1: hit\n\n(1 matches)");
  EXPECT_EQ(content(args({{"pattern", "hit"}, {"path", "bin.dat"}})), "No matches found.");
  EXPECT_EQ(content(nlohmann::json::array({"hit", "d", nullptr, 10})).substr(0, 4), "d/x.");

  GrepTool free_tool{w.path(), false};
  EXPECT_EQ(content_of(free_tool, args({{"pattern", "hit"}, {"path", "d/x.txt"}})),
            (w / "d/x.txt").string() + ":L1: hit\n\n(1 matches)");
}

// Which files the size and binary checks leave out, walked and named directly alike.
TEST_F(GrepTest, SizeAndBinaryChecks) {
  struct Case {
    std::string name;
    std::string bytes;
    std::uintmax_t size;  // grown to this with a hole after the bytes; 0 leaves it as written
    bool searched;
  };
  const Case cases[] = {
      {"nul_in_first_chunk.txt", "hit\n" + std::string(8187, 'x') + std::string(1, '\0'), 0, false},
      {"nul_after_first_chunk.txt", "hit\n" + std::string(8188, 'x') + std::string(1, '\0'), 0, true},
      // No 0 byte in the first chunk: the hole that follows is all the binary check could object to.
      {"at_size_limit.txt", "hit\n" + std::string(8192, 'x'), 104857600, true},
      {"over_size_limit.txt", "hit\n" + std::string(8192, 'x'), 104857601, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_bytes(dir / c.name, c.bytes);
    if (c.size != 0) std::filesystem::resize_file(dir / c.name, c.size);
    GrepTool here{dir.path(), true};
    const std::string expected = c.searched ? c.name + ":L1: hit\n\n(1 matches)" : "No matches found.";
    // A limit of 1 stops at the first line, so the hole is never read.
    EXPECT_EQ(content_of(here, args({{"pattern", "^hit$"}, {"limit", 1}})), expected) << c.name;
    EXPECT_EQ(content_of(here, args({{"pattern", "^hit$"}, {"path", c.name}, {"limit", 1}})), expected) << c.name;
  }
}

// Each chunk of an unfinished line is looked at once: 64 MiB in one line took minutes when every
// chunk scanned the whole line again, and takes well under a second now.
TEST_F(GrepTest, AVeryLongLineIsReadInLinearTime) {
  write_bytes(w / "long.txt", std::string(8192, 'x'));
  std::filesystem::resize_file(w / "long.txt", 64 * 1024 * 1024);  // a hole: no 0 byte is read first
  {
    std::ofstream out(w / "long.txt", std::ios::binary | std::ios::app);
    out << "\nhit\n";
  }
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(content(args({{"pattern", "^hit$"}})), "long.txt:L2: hit\n\n(1 matches)");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

// Reached through a link, the workspace still shows paths relative to its canonical root, and
// a link inside it is not followed.
TEST_F(GrepTest, WorkspaceReachedThroughALink) {
  write_bytes(w / "real/d/x.txt", "hit");
  write_bytes(w / "outside/y.txt", "hit");
  std::filesystem::create_symlink(w / "real", w / "via");
  std::filesystem::create_symlink(w / "outside", w / "real/out");
  GrepTool linked{w / "via", true};
  EXPECT_EQ(content_of(linked, args({{"pattern", "hit"}})), "d/x.txt:L1: hit\n\n(1 matches)");
  EXPECT_EQ(content_of(linked, args({{"pattern", "hit"}, {"path", "d"}})), "d/x.txt:L1: hit\n\n(1 matches)");
}

TEST_F(GrepTest, UnicodeClassesAndRefusals) {
  write_bytes(w / "u.txt", "price ٣٤\nnaïve word\nplain\n");
  EXPECT_EQ(content(args({{"pattern", "\\d\\d"}})), "u.txt:L1: price ٣٤\n\n(1 matches)");
  EXPECT_EQ(content(args({{"pattern", "^\\w+\\s(?<w>word)$"}})), "u.txt:L2: naïve word\n\n(1 matches)");
  EXPECT_EQ(content(args({{"pattern", "[a-z&&[^aeiou]]"}})).rfind("ERROR invalid arguments: invalid regex pattern: ", 0), 0u);
}

TEST_F(GrepTest, FailuresInTheirOrder) {
  struct Case {
    nlohmann::json arguments;
    std::string prefix;
  };
  const Case cases[] = {
      {args({{"pattern", " \t "}}), "ERROR invalid arguments: pattern must not be empty"},
      {args({{"pattern", "(a"}, {"path", "missing"}}), "ERROR invalid arguments: invalid regex pattern: "},
      {args({{"pattern", "a"}, {"path", "missing"}, {"include", "{"}}), "ERROR tool execution failed: failed to resolve path"},
      {args({{"pattern", "a"}, {"include", "{"}}), "ERROR invalid arguments: invalid include glob: "},
      {args({{"pattern", "a"}, {"limit", -1}}), "ERROR invalid arguments: invalid value"},
  };
  for (const Case& c : cases) EXPECT_EQ(content(c.arguments).rfind(c.prefix, 0), 0u) << content(c.arguments);
  EXPECT_FALSE(tool.needs_approval());
  EXPECT_EQ(tool.label(), "grep");
}

}  // namespace
}  // namespace zarn::tools::builtin
