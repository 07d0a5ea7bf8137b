#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/toml/writer.hpp"

// Whole files for tests to read back: headers and key/value lines. Every table header but the
// first line of the file has one empty line before it; every line ends with "\n".
//
//   DocumentBuilder out;
//   out.table({"session"}).entry("id", string_text(id));
//   out.array_table({"messages"}).entry("created_at", basic_string_text(stamp));
//   write_file(std::move(out).finish());
namespace zarn::platform::toml {

class DocumentBuilder {
 public:
  DocumentBuilder& table(const std::vector<std::string>& path) {
    header(path, "[", "]");
    return *this;
  }
  DocumentBuilder& array_table(const std::vector<std::string>& path) {
    header(path, "[[", "]]");
    return *this;
  }
  // key = value; `value` is TOML text.
  DocumentBuilder& entry(std::string_view key, std::string_view value) {
    text_ += key_text(key);
    text_ += " = ";
    text_ += value;
    text_ += '\n';
    return *this;
  }

  const std::string& text() const { return text_; }
  std::string finish() && { return std::move(text_); }

 private:
  void header(const std::vector<std::string>& path, std::string_view open, std::string_view close) {
    if (!text_.empty()) text_ += '\n';
    text_ += open;
    for (std::size_t i = 0; i < path.size(); ++i) {
      if (i > 0) text_ += '.';
      text_ += key_text(path[i]);
    }
    text_ += close;
    text_ += '\n';
  }
  std::string text_;
};

}  // namespace zarn::platform::toml
