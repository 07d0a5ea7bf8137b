#pragma once

#include <cstddef>
#include <string_view>

#include "platform/text/graphemes.hpp"

// Questions tests ask of a segmentation; the program only steps from boundary to boundary.
namespace zarn::platform::text {

inline bool is_cluster_boundary(std::string_view text, std::size_t offset,
                                Segmentation mode = Segmentation::extended) {
  if (offset > text.size()) return false;
  if (offset == 0 || offset == text.size()) return true;
  return next_cluster_boundary(text, previous_cluster_boundary(text, offset, mode), mode) == offset;
}

inline std::size_t cluster_count(std::string_view text, Segmentation mode = Segmentation::extended) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); i = cluster_end(text, i, mode)) ++count;
  return count;
}

}  // namespace zarn::platform::text
