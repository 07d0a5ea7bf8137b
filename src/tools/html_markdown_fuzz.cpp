// libFuzzer target for HTML to Markdown: `scripts/fuzz html_markdown_fuzz`.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string_view>
#include <vector>

#include "platform/fuzz/check.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/whitespace.hpp"
#include "tools/html_markdown.hpp"

namespace {

using zarn::platform::fuzz::require;

bool is_plain_text(std::string_view text) {
  for (const char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                       c == '\n';
    if (!plain) return false;
  }
  return true;
}

std::vector<std::string_view> words(std::string_view text) { return zarn::platform::text::split_whitespace(text); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  const auto markdown = zarn::tools::html_to_markdown(html);
  if (!markdown) return 0;
  // The model reads it, and the front end shows it: well-formed text whatever the page was.
  if (!zarn::platform::text::is_valid_utf8(*markdown)) {
    for (const unsigned char c : *markdown) std::fprintf(stderr, c >= 0x20 && c < 0x7f ? "%c" : "\\x%02x", c);
    std::fprintf(stderr, "\n");
    require(false);
  }
  // Text without markup loses no word.
  if (is_plain_text(html)) require(words(*markdown) == words(html));
  return 0;
}
