/*
 * Turns a list of names into one comma-separated text and back; the round trip holds only for
 * names without a comma.
 */
#include "core/meeting/addressee.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace zarn::core::meeting {

std::string join_addressee(std::span<const std::string> names) { return fmt::format("{}", fmt::join(names, ",")); }

// The text after the last comma is a name too, so "a," gives "a" and an empty name.
std::vector<std::string> split_addressee(std::string_view addressee) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = addressee.find(',', start);
    names.emplace_back(addressee.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return names;
    start = comma + 1;
  }
}

}  // namespace zarn::core::meeting
