/*
 * Checks the highlighter from the tag lookup and size limits down to the plugin being loaded. Most
 * tests go through one shared Highlighter, so the plugin is opened once and whatever state the
 * highlighter carries from one block to the next is exercised along the way. Tests about first
 * use, a missing plugin, or results free of earlier calls build a Highlighter of their own over
 * the same plugin path. Expected text comes from the input itself, while colours are held to a
 * fixed palette rather than to exact positions. Whether Qt is mapped can only be judged in a
 * process that has not yet loaded it, so that check runs in a child process.
 */
#include "tui/render/highlight.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tui/render/highlight_abi.hpp"

namespace zarn::tui::render {
namespace {

namespace fs = std::filesystem;

std::string built_plugin() { return std::string(ZARN_BINARY_DIR) + "/" + ZARN_HIGHLIGHT_PLUGIN_FILE; }

// Built on the first call and kept for the rest of the process, so later tests meet a highlighter
// that has already served other blocks.
const Highlighter& highlighter() {
  static const Highlighter instance(built_plugin());
  return instance;
}

// base16-ocean, base00 to base0F.
const std::set<std::tuple<int, int, int>>& ocean_palette() {
  static const std::set<std::tuple<int, int, int>> palette = {
      {0x2b, 0x30, 0x3b}, {0x34, 0x3d, 0x46}, {0x4f, 0x5b, 0x66}, {0x65, 0x73, 0x7e},
      {0xa7, 0xad, 0xba}, {0xc0, 0xc5, 0xce}, {0xdf, 0xe1, 0xe8}, {0xef, 0xf1, 0xf5},
      {0xbf, 0x61, 0x6a}, {0xd0, 0x87, 0x70}, {0xeb, 0xcb, 0x8b}, {0xa3, 0xbe, 0x8c},
      {0x96, 0xb5, 0xb4}, {0x8f, 0xa1, 0xb3}, {0xb4, 0x8e, 0xad}, {0xab, 0x79, 0x67},
  };
  return palette;
}

// Every span: a theme colour as 24-bit foreground and nothing else but the allowed modifiers.
void expect_theme_spans(const std::vector<StyledSpan>& spans, Modifiers allowed) {
  for (const StyledSpan& span : spans) {
    if (span.content.empty() && span.style == TextStyle{}) continue;  // an empty diff line
    // These assertions guard the dereferences below. A failed ASSERT returns from this helper
    // only, so the calling test carries on with its next line.
    ASSERT_TRUE(span.style.fg.has_value()) << span.content;
    ASSERT_EQ(span.style.fg->kind(), TermColor::Kind::Rgb) << span.content;
    std::tuple<int, int, int> rgb{span.style.fg->red(), span.style.fg->green(), span.style.fg->blue()};
    EXPECT_TRUE(ocean_palette().contains(rgb)) << span.content;
    EXPECT_FALSE(span.style.bg.has_value()) << span.content;
    EXPECT_FALSE(span.style.underline_color.has_value()) << span.content;
    EXPECT_TRUE(span.style.sub_modifier.empty()) << span.content;
    // Masking out the allowed modifiers must leave nothing: with BOLD allowed, a bold span passes
    // and a bold italic one fails.
    EXPECT_TRUE((span.style.add_modifier & ~allowed).empty()) << span.content;
  }
}

// Joins without a trailing newline, so the result counts as exactly `count` lines: "x" three times
// gives "x\nx\nx". Callers needing hunk form append the last "\n" themselves.
std::string repeat_lines(std::string_view line, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += '\n';
    text += line;
  }
  return text;
}

// Looks for the library names in this process's own memory map, which shows a library as loaded
// whoever brought it in.
bool qt_mapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("libQt5") != std::string::npos || line.find("KF5SyntaxHighlighting") != std::string::npos) {
      return true;
    }
  }
  return false;
}

const Modifiers kCodeModifiers = Modifiers::BOLD | Modifiers::ITALIC | Modifiers::UNDERLINED;

// An empty tag stands for a block without a language. The code is an owned string because the
// limit cases are built at run time.
struct CodeCase {
  const char* name;
  std::optional<std::string_view> tag;
  std::string code;
  bool highlighted;
};

TEST(HighlightCodeBlock, TableOfTagsAndContents) {
  // Each refused size breaks one limit only: 10,001 lines of "x" are 20,001 bytes, far below the
  // byte limit, and the oversized text is a single line. The accepted case sits on the line limit
  // itself with 109,999 bytes.
  const CodeCase cases[] = {
      {"rust", "rust", "fn main() {\n    let x: u32 = 1; // one\n    println!(\"{x}\");\n}", true},
      {"extension", "rs", "fn main() {}", true},
      {"case ignored", "RuSt", "fn main() {}", true},
      {"python by name", "Python", "def f():\n    return 'a'", true},
      {"golang is not aliased here", "golang", "package main\n\nfunc main() {}", false},
      {"untagged", std::nullopt, "fn main() {\n    let x = 1;\n}", false},
      {"unknown tag", "no-such-language", "fn main() {}", false},
      {"too many bytes", "rust", std::string(MAX_HIGHLIGHT_BYTES + 1, 'x'), false},
      {"too many lines", "rust", repeat_lines("x", MAX_HIGHLIGHT_LINES + 1), false},
      {"exactly the line limit", "rust", repeat_lines("let x = 1;", MAX_HIGHLIGHT_LINES), true},
  };
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto lines = highlighter().highlight_code_block(c.code, c.tag);
    ASSERT_EQ(lines.has_value(), c.highlighted);
    if (!lines) continue;
    ASSERT_EQ(lines->size(), count_highlight_lines(c.code));
    std::istringstream source(c.code);
    std::string expected;
    for (const StyledLine& line : *lines) {
      // getline drops the "\n" just as the highlighted lines do, so source and result stay in
      // step; the size check above ensures that neither runs out first.
      std::getline(source, expected);
      EXPECT_EQ(line.text(), expected);
      EXPECT_EQ(line.style, TextStyle{});
      EXPECT_FALSE(line.alignment.has_value());
      expect_theme_spans(line.spans, kCodeModifiers);
    }
  }
}

TEST(HighlightCodeBlock, RustBlockUsesSeveralThemeColours) {
  auto lines = highlighter().highlight_code_block("fn main() {\n    let s = \"text\"; // note\n}", "rust");
  ASSERT_TRUE(lines.has_value());
  std::set<std::tuple<int, int, int>> colours;
  for (const StyledLine& line : *lines) {
    for (const StyledSpan& span : line.spans) {
      colours.insert({span.style.fg->red(), span.style.fg->green(), span.style.fg->blue()});
    }
  }
  // The palette check alone would accept a block painted in one colour; this asks that keyword,
  // string, comment and plain text are really told apart.
  EXPECT_GE(colours.size(), 3u);
}

// A block growing as it streams (each commit one line longer, the viewport showing its unfinished
// last line in between) is highlighted on from its finished lines; the lines come out as a fresh
// highlighter gives them, a multi-line comment and string included.
TEST(HighlightCodeBlock, GrowingBlockGivesWhatAFreshHighlighterGives) {
  const std::string code =
      "/* a comment\n   over lines */\nint main() {\n  const char* s = \"text\";\n  return 0; // done\n}\n#define X 1";
  // Growing by one byte at a time makes the text stop inside the comment, inside the string and
  // right after a newline, so the unfinished last line changes many times before it is complete.
  for (std::size_t end = 1; end <= code.size(); ++end) {
    const std::string prefix = code.substr(0, end);
    const auto grown = highlighter().highlight_code_block(prefix, "cpp");
    // Made anew in each round so that it has no earlier prefix to go on from and gives an
    // independent answer.
    const Highlighter fresh(built_plugin());
    ASSERT_EQ(grown, fresh.highlight_code_block(prefix, "cpp")) << prefix;
  }
  // Another block, or one that does not go on from the last, starts afresh.
  const Highlighter fresh(built_plugin());
  // First the language changes, then cpp returns with text that does not begin like the block
  // grown above; state kept from that block, such as an open comment, would show up as a
  // difference.
  EXPECT_EQ(highlighter().highlight_code_block("x = 1\ny", "python"), fresh.highlight_code_block("x = 1\ny", "python"));
  EXPECT_EQ(highlighter().highlight_code_block("int y;\n", "cpp"), fresh.highlight_code_block("int y;\n", "cpp"));
}

// An answer rendered at once asks for its blocks together, and they are shared out among
// threads: each comes out as it does asked for alone, whatever its language, size or neighbours.
TEST(HighlightCodeBlocks, ManyAtOnceGiveWhatEachGivesAlone) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> kinds = {
      {"rust", "fn main() {\n    let s = \"text\"; // note\n}"},
      {"cpp", "/* a comment\n   over lines */\nint main() { return 0; }"},
      {"python", "def f():\r\n    return 'a'\r\n"},
      {std::nullopt, "plain text\nmore"},
      {"no-such-language", "x"},
      {"rust", ""},
      {"rs", "let \xC3\xA9 = \"\xF0\x9F\x98\x80\";"},
      {"rust", repeat_lines("x", MAX_HIGHLIGHT_LINES + 1)},
  };
  std::vector<std::string> codes;
  std::vector<std::optional<std::string>> languages;
  // Eight kinds over 800 blocks give each kind 100 times. The numbered last line makes every text
  // distinct, so a result put in the wrong place cannot go unnoticed among equal blocks.
  for (int i = 0; i < 800; ++i) {
    const auto& [language, code] = kinds[static_cast<std::size_t>(i) % kinds.size()];
    languages.push_back(language);
    codes.push_back(code + "\n// block " + std::to_string(i));
  }
  std::vector<CodeBlockText> blocks;
  // Built only once `languages` is complete: the views point into its strings, and a vector that
  // grew afterwards could move them.
  for (std::size_t i = 0; i < codes.size(); ++i) {
    blocks.push_back({languages[i] ? std::optional<std::string_view>(*languages[i]) : std::nullopt, codes[i]});
  }
  const std::vector<HighlightedCode> together = highlighter().highlight_code_blocks(blocks);
  ASSERT_EQ(together.size(), blocks.size());
  // A second highlighter, so the single answers owe nothing to the batch just run.
  const Highlighter alone(built_plugin());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    ASSERT_EQ(together[i], alone.highlight_code_block(blocks[i].code, blocks[i].language)) << i << ": " << codes[i];
  }
  // Without this the comparison would also hold if both highlighters answered nothing for every
  // block. Block 0 is tagged Rust and has to be highlighted.
  EXPECT_TRUE(together[0].has_value());
}

TEST(HighlightCodeBlock, EmptyCodeGivesNoLines) {
  // An accepted empty block is a present but empty list, distinct from the nullopt of a refused
  // one. highlight_diff_text differs here: it answers nothing for empty text.
  auto lines = highlighter().highlight_code_block("", "rust");
  ASSERT_TRUE(lines.has_value());
  EXPECT_TRUE(lines->empty());
}

TEST(HighlightCodeBlock, MultiByteTextKeepsItsBytes) {
  // Characters of two, three and four bytes, then bytes that are not valid UTF-8. The plugin reads
  // invalid bytes as U+FFFD, which takes three bytes, so offsets that counted the replacement
  // would cut the original text in the wrong places.
  const std::string cases[] = {
      "let s = \"h\xC3\xA9llo \xF0\x9F\x98\x80 \xE6\x97\xA5\"; // \xF0\x9F\x8E\x89 done",
      "let bad = \"\xFF\xC3 x\"; let y = 2;",
      "// \xF0\x9F\x98\x80\xF0\x9F\x98\x80",
  };
  for (const std::string& code : cases) {
    auto lines = highlighter().highlight_code_block(code, "rust");
    ASSERT_TRUE(lines.has_value());
    ASSERT_EQ(lines->size(), 1u);
    EXPECT_EQ((*lines)[0].text(), code);
  }
}

TEST(HighlightCodeBlock, CarriageReturnsAreLineEndings) {
  auto lines = highlighter().highlight_code_block("let a = 1;\r\nlet b = 2;", "rust");
  ASSERT_TRUE(lines.has_value());
  ASSERT_EQ(lines->size(), 2u);
  EXPECT_EQ((*lines)[0].text(), "let a = 1;");
  EXPECT_EQ((*lines)[1].text(), "let b = 2;");
}

struct DiffCase {
  const char* name;
  std::string_view language;
  std::string text;
  bool highlighted;
};

TEST(HighlightDiffText, TableOfLanguagesAndContents) {
  // The byte case is the limit in "x" plus the closing "\n", one byte over. The closing "\n" ends
  // the last line without adding another, so the limit of 10,000 lines is still accepted and
  // 10,001 are not.
  const DiffCase cases[] = {
      {"python hunk", "py", "def f(x):\n    return x + 1  # add\n", true},
      {"rust hunk", "rs", "fn main() {\n}\n", true},
      {"golang aliased to go", "golang", "package main\n", true},
      {"shell aliased to bash", "shell", "echo \"$HOME\"\n", true},
      {"unknown extension", "qqq", "anything\n", false},
      {"empty text", "py", "", false},
      {"too many bytes", "py", std::string(MAX_HIGHLIGHT_BYTES, 'x') + "\n", false},
      {"too many lines", "py", repeat_lines("x = 1", MAX_HIGHLIGHT_LINES + 1) + "\n", false},
      {"exactly the line limit", "py", repeat_lines("x = 1", MAX_HIGHLIGHT_LINES) + "\n", true},
  };
  for (const DiffCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto lines = highlighter().highlight_diff_text(c.text, c.language);
    ASSERT_EQ(lines.has_value(), c.highlighted);
    if (!lines) continue;
    ASSERT_EQ(lines->size(), count_highlight_lines(c.text));
    for (const auto& spans : *lines) {
      ASSERT_FALSE(spans.empty());
      // Diff spans may carry bold only; italic and underline, accepted in code blocks, fail here.
      expect_theme_spans(spans, Modifiers::BOLD);
    }
  }
}

TEST(HighlightDiffText, CrLfLeavesNoCarriageReturnInSpans) {
  const std::string text = "x = 1\r\n\r\ny = 'two'\r\n";
  auto lines = highlighter().highlight_diff_text(text, "py");
  ASSERT_TRUE(lines.has_value());
  ASSERT_EQ(lines->size(), 3u);
  std::string joined;
  for (const auto& spans : *lines) {
    for (const StyledSpan& span : spans) {
      EXPECT_EQ(span.content.find('\r'), std::string::npos);
      EXPECT_EQ(span.content.find('\n'), std::string::npos);
      joined += span.content;
    }
    // The bar marks each line's end, so the joined text shows both content and line breaks: the
    // blank middle line appears as "||".
    joined += '|';
  }
  EXPECT_EQ(joined, "x = 1||y = 'two'|");
  // The blank line is one empty, unstyled span.
  ASSERT_EQ((*lines)[1].size(), 1u);
  EXPECT_EQ((*lines)[1][0], StyledSpan{});
}

TEST(FindCodeSyntax, ByExtensionThenName) {
  // "python" matches as a definition name, "rs" as an extension. "golang" finds nothing because
  // the lookup does not apply the diff's aliases.
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"rs", "Rust"},   {"RS", "Rust"},   {"py", "Python"}, {"python", "Python"}, {"PYTHON", "Python"},
      {"go", "Go"},     {"ts", "TypeScript"}, {"h", "C++"},  {"c#", "C#"},          {"golang", std::nullopt},
      {"", std::nullopt}, {"no-such", std::nullopt},
  };
  for (const auto& [token, name] : cases) {
    SCOPED_TRACE(token);
    auto syntax = highlighter().find_code_syntax(token);
    ASSERT_EQ(syntax.has_value(), name.has_value());
    if (syntax) {
      EXPECT_EQ(syntax->name, *name);
    }
  }
}

TEST(NormalizeLanguage, AliasesAreExactAndCaseSensitive) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"shell", "bash"}, {"c-sharp", "c#"}, {"csharp", "c#"}, {"python3", "python"},
      {"golang", "go"},  {"Golang", "Golang"}, {"rs", "rs"}, {"", ""},
  };
  for (const auto& [token, expected] : cases) {
    EXPECT_EQ(normalize_language(token), expected) << token;
  }
}

TEST(CountHighlightLines, FinalLineWithoutNewlineCounts) {
  // An empty line counts once its "\n" is there, so "\n" is one line and "\n\n" two, while "a" and
  // "a\n" are both one.
  const std::pair<std::string_view, std::size_t> cases[] = {
      {"", 0}, {"a", 1}, {"a\n", 1}, {"a\nb", 2}, {"a\nb\n", 2}, {"\n", 1}, {"\n\n", 2},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(count_highlight_lines(text), expected) << text;
  }
}

TEST(HighlightPlugin, ConcurrentFirstUseSeesOneHighlighter) {
  // Not opened yet, so the four threads below compete for the first opening.
  const Highlighter fresh(built_plugin());
  // Sized before the threads start: each writes its own element, and the references they hold stay
  // valid.
  std::vector<std::optional<std::vector<StyledLine>>> results(4);
  {
    // The threads join when this scope ends, so the results are read only after every write is
    // done.
    std::vector<std::jthread> threads;
    for (auto& result : results) {
      threads.emplace_back([&fresh, &result] { result = fresh.highlight_code_block("let x = 1;", "rust"); });
    }
  }
  ASSERT_TRUE(results[0].has_value());
  for (const auto& result : results) EXPECT_EQ(result, results[0]);
}

TEST(HighlightPlugin, MovedAwayPluginLeavesCodePlain) {
  // The process id keeps test runs going on at the same time out of each other's directory.
  fs::path dir = fs::temp_directory_path() / ("zarn-highlight-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path plugin = dir / ZARN_HIGHLIGHT_PLUGIN_FILE;
  fs::copy_file(built_plugin(), plugin, fs::copy_options::overwrite_existing);
  // The path is taken while the file still exists and the file is moved before any call, so this
  // also shows that construction does not open the plugin.
  const Highlighter moved(plugin.string());
  fs::rename(plugin, dir / "moved-away.so");

  EXPECT_FALSE(moved.highlight_code_block("fn main() {}", "rust").has_value());
  EXPECT_FALSE(moved.highlight_diff_text("x = 1\n", "py").has_value());
  EXPECT_FALSE(moved.find_code_syntax("rs").has_value());
  // A failed opening counts as an attempt too.
  EXPECT_TRUE(moved.attempted());
  fs::remove_all(dir);
}

TEST(HighlightPlugin, BesideTheExecutable) {
  std::string path = highlight_plugin_beside_executable();
  // Compares paths only; the plugin need not exist beside the test binary.
  std::string exe_dir = fs::read_symlink("/proc/self/exe").parent_path().string();
  EXPECT_EQ(path, exe_dir + "/" + ZARN_HIGHLIGHT_PLUGIN_FILE);
}

// Runs in a fresh process of its own (the death-test machinery re-executes this binary), so no
// earlier test has loaded the plugin.
void check_qt_loaded_only_by_first_highlighted_block() {
  // Leaves at once without running static destructors. The message reaches standard error, so a
  // failure shows in both the exit code and the output the parent expects to be empty.
  auto fail = [](const char* why) {
    std::fputs(why, stderr);
    std::_Exit(1);
  };
  if (qt_mapped()) fail("Qt mapped at start");
  const Highlighter fresh(built_plugin());
  // Both calls must be refused before the plugin is needed, one for its missing tag and one for
  // its size; the check after them confirms that neither opened it.
  if (fresh.highlight_code_block("fn main() {}", std::nullopt)) fail("untagged block highlighted");
  if (fresh.highlight_code_block(std::string(MAX_HIGHLIGHT_BYTES + 1, 'x'), "rust")) fail("huge block");
  if (fresh.attempted() || qt_mapped()) fail("plugin opened by a refused block");
  if (!fresh.highlight_code_block("fn main() {}", "rust")) fail("first block not highlighted");
  if (!qt_mapped()) fail("Qt not mapped after the first block");
  std::_Exit(0);
}

TEST(HighlightPlugin, NoQtMappedBeforeFirstHighlightedBlock) {
  // The fast style would only fork, and the child would inherit the Qt libraries mapped by earlier
  // tests and fail its first check.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Nothing on standard error either: the plugin routes Qt's messages to the log.
  EXPECT_EXIT(check_qt_loaded_only_by_first_highlighted_block(), ::testing::ExitedWithCode(0),
              ::testing::IsEmpty());
}

}  // namespace
}  // namespace zarn::tui::render
