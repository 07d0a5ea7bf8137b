#pragma once

#include <string>
#include <string_view>

namespace zarn::test {

// Bodies for a Content-Encoding test; a handler sends them with the matching header.
std::string gzip(std::string_view data);     // Content-Encoding: gzip
std::string brotli(std::string_view data);   // Content-Encoding: br
std::string deflate(std::string_view data);  // Content-Encoding: deflate (zlib format, stored blocks)

}  // namespace zarn::test
