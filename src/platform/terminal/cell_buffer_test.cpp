#include "platform/terminal/cell_buffer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarn::platform::terminal {
namespace {

// A row of one buffer, written as the renderers write it, above a row of "x".
Buffer row_of(std::string_view text, std::uint16_t width = 6) {
  Buffer buffer(Rect{0, 0, width, 2});
  buffer.set_string(0, 0, text, {});
  buffer.set_string(0, 1, std::string(width, 'x'), {});
  return buffer;
}

// The changes as "column:symbol" joined by spaces.
std::string changes_of(const Buffer& shown, const Buffer& next) {
  std::string joined;
  for (const auto& change : diff_buffers(shown, next)) {
    if (!joined.empty()) joined += ' ';
    joined += std::to_string(change.position.x) + ':' + change.cell->symbol;
  }
  return joined;
}

TEST(DiffBuffers, WideAndCombiningCharacters) {
  struct Case {
    const char* name;
    std::string shown;
    std::string next;
    std::string changes;
  };
  const Case cases[] = {
      {"same text writes nothing", "a中b", "a中b", ""},
      {"one narrow cell", "abc", "axc", "1:x"},
      {"a wide character where there was nothing", "", "中", "0:中"},
      {"a wide character over two narrow ones", "ab", "中", "0:中"},
      {"two narrow ones over a wide character", "中", "ab", "0:a 1:b"},
      {"one narrow one over a wide character rewrites its right half", "中", "a", "0:a 1: "},
      {"the right half only", "中", " b", "0:  1:b"},
      {"a wide character moved one column right", "中", " 中", "0:  1:中"},
      {"a wide character moved one column left", " 中", "中", "0:中 2: "},
      {"a wide character replaced by another", "中", "文", "0:文"},
      {"a wide character behind a changed one", "a中b", "x中b", "0:x"},
      {"two wide characters shifted by a narrow one", "中文", "a中文", "0:a 1:中 3:文"},
      {"emoji", "ab", "🙂", "0:🙂"},
      {"a combining accent joins its letter", "e", "e\u0301", "0:e\u0301"},
      {"a combining accent behind a wide character", "中e", "中e\u0301", "2:e\u0301"},
      {"a combining accent taken away", "e\u0301x", "ex", "0:e"},
      // Terminals without emoji sequences draw a skin tone as a second wide character past the
      // cell: writing or taking away such a cell writes the rest of its row too.
      {"a skin-toned emoji taken away", "z\U0001F44D\U0001F3FD", "z", "1:  2:  3:  4:  5: "},
      {"a skin-toned emoji written at the end", "z", "z\U0001F44D\U0001F3FD", "1:\U0001F44D\U0001F3FD"},
      {"a skin-toned emoji written before text", "zx", "z\U0001F44D\U0001F3FDx", "1:\U0001F44D\U0001F3FD 3:x 4:  5: "},
      {"a skin tone changed before text", "\U0001F44D\U0001F3FDx", "\U0001F44D\U0001F3FFx",
       "0:\U0001F44D\U0001F3FF 2:x 3:  4:  5: "},
      {"a plain emoji taken away", "z\U0001F44D", "z", "1:  2: "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(changes_of(row_of(c.shown), row_of(c.next)), c.changes) << c.name;
  }
}

TEST(BufferRowText, ReadsARowAsShown) {
  EXPECT_EQ(row_of("a中b", 8).row_text(0), "a中b");
  EXPECT_EQ(row_of("e\u0301 x ", 8).row_text(0), "e\u0301 x");
  EXPECT_EQ(row_of("").row_text(0), "");
}

// What a cell holds is what the terminal advances over: one column at least, so that the cells
// after it stay where the grid has them.
TEST(CleanSymbol, EveryCellTakesAColumn) {
  struct Case {
    std::string symbol;
    std::string clean;
    std::size_t width;
  };
  const Case cases[] = {
      {"a", "a", 1},       {"中", "中", 2},     {"e\u0301", "e\u0301", 1}, {"\u0301", " ", 1},
      {"\u200b", " ", 1}, {"", " ", 1},       {"\x1b[2J", " ", 1},       {"\t", " ", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean_symbol(c.symbol), c.clean) << c.symbol;
    EXPECT_EQ(symbol_width(c.symbol), c.width) << c.symbol;
  }
}

}  // namespace
}  // namespace zarn::platform::terminal
