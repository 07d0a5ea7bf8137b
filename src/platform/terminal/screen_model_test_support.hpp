#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

// Just enough of a terminal for tests of what the inline terminal writes: one cell a byte (ASCII
// text only), autowrap with its pending column, line feeds that scroll rows into a scrollback,
// relative and absolute cursor moves, saving and restoring the cursor, and erasing. Styles and private modes other than autowrap
// are read and ignored. Rows keep whether the text wrapped off their end, so the transcript can be
// read back as the lines a terminal would copy.
namespace zarn::platform::terminal {

class ScreenModel {
 public:
  ScreenModel(std::size_t columns, std::size_t rows) : columns_(columns), screen_(rows, Row{std::string(columns, ' '), false}) {}

  void feed(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size(); ++at) {
      const char c = bytes[at];
      if (c == '\x1b') {
        at = escape(bytes, at + 1);
      } else if (c == '\r') {
        x_ = 0;
        pending_ = false;
      } else if (c == '\n') {
        line_feed();
      } else if (static_cast<unsigned char>(c) >= 0x20) {
        print(c);
      }
    }
  }

  std::size_t cursor_row() const { return y_; }
  std::size_t cursor_column() const { return x_; }
  // A row of the screen without its trailing blanks.
  std::string row(std::size_t index) const { return trimmed(screen_[index].cells); }

  // The scrollback and the screen as lines: rows joined where the text wrapped, trailing blanks
  // gone, and the blank rows at the screen's end left out.
  std::vector<std::string> lines() const {
    std::vector<Row> all = scrollback_;
    all.insert(all.end(), screen_.begin(), screen_.end());
    std::vector<std::string> out;
    std::string line;
    for (const Row& r : all) {
      line += r.wrapped ? r.cells : trimmed(r.cells);
      if (r.wrapped) continue;
      out.push_back(line);
      line.clear();
    }
    if (!line.empty()) out.push_back(line);
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
  }

 private:
  struct Row {
    std::string cells;
    bool wrapped;
  };

  static std::string trimmed(std::string text) {
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }

  void line_feed() {
    pending_ = false;
    if (y_ + 1 < screen_.size()) {
      ++y_;
      return;
    }
    scrollback_.push_back(screen_.front());
    screen_.erase(screen_.begin());
    screen_.push_back(Row{std::string(columns_, ' '), false});
  }

  void print(char c) {
    if (pending_ && autowrap_) {
      screen_[y_].wrapped = true;
      x_ = 0;
      line_feed();
    }
    screen_[y_].cells[x_] = c;
    if (x_ + 1 < columns_) {
      ++x_;
    } else {
      pending_ = autowrap_;
    }
  }

  void erase_below() {
    for (std::size_t column = x_; column < columns_; ++column) screen_[y_].cells[column] = ' ';
    screen_[y_].wrapped = false;
    for (std::size_t r = y_ + 1; r < screen_.size(); ++r) screen_[r] = Row{std::string(columns_, ' '), false};
  }

  // From the byte after ESC; the index of the sequence's last byte.
  std::size_t escape(std::string_view bytes, std::size_t at) {
    if (at >= bytes.size()) return at;
    if (bytes[at] == '7') saved_ = {x_, y_};
    if (bytes[at] == '8') std::tie(x_, y_) = saved_;
    if (bytes[at] != '[') return at;
    ++at;
    const bool is_private = at < bytes.size() && (bytes[at] == '?' || bytes[at] == '>');
    if (is_private) ++at;
    std::vector<std::size_t> numbers{0};
    for (; at < bytes.size(); ++at) {
      const char c = bytes[at];
      if (c >= '0' && c <= '9') {
        numbers.back() = numbers.back() * 10 + static_cast<std::size_t>(c - '0');
      } else if (c == ';') {
        numbers.push_back(0);
      } else {
        final_byte(c, numbers, is_private);
        return at;
      }
    }
    return at;
  }

  void final_byte(char c, const std::vector<std::size_t>& numbers, bool is_private) {
    const std::size_t n = numbers[0] == 0 ? 1 : numbers[0];
    if (is_private) {
      if (numbers[0] == 7 && (c == 'h' || c == 'l')) autowrap_ = c == 'h';
      return;
    }
    if (c != 'm') pending_ = false;
    switch (c) {
      case 'A': y_ = y_ >= n ? y_ - n : 0; break;
      case 'B': y_ = std::min(y_ + n, screen_.size() - 1); break;
      case 'C': x_ = std::min(x_ + n, columns_ - 1); break;
      case 'D': x_ = x_ >= n ? x_ - n : 0; break;
      case 'G': x_ = std::min(n - 1, columns_ - 1); break;
      case 'H':
        y_ = std::min(n - 1, screen_.size() - 1);
        x_ = numbers.size() > 1 && numbers[1] > 0 ? std::min(numbers[1] - 1, columns_ - 1) : 0;
        break;
      case 'J':
        if (numbers[0] == 0) erase_below();
        if (numbers[0] == 2) screen_.assign(screen_.size(), Row{std::string(columns_, ' '), false});
        if (numbers[0] == 3) scrollback_.clear();
        break;
      default: break;
    }
  }

  std::size_t columns_;
  std::vector<Row> screen_;
  std::vector<Row> scrollback_;
  std::size_t x_ = 0;
  std::size_t y_ = 0;
  bool pending_ = false;
  bool autowrap_ = true;
  std::pair<std::size_t, std::size_t> saved_{0, 0};
};

}  // namespace zarn::platform::terminal
