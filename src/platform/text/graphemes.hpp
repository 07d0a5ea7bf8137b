#pragma once

#include <cstddef>
#include <string_view>

namespace zarn::platform::text {

// Grapheme clusters as Unicode text segmentation defines them: "e" plus a combining accent, an
// emoji ZWJ sequence, a flag (two regional indicators), a Hangul syllable of conjoining jamo and
// "\r\n" are each one cluster. Each maximal invalid UTF-8 subpart is a cluster of its own.
//
// Extended clusters also keep spacing marks and prepended characters with their neighbours;
// legacy clusters do not (Devanagari "का" is one extended but two legacy clusters).
enum class Segmentation { extended, legacy };

struct Cluster {
  std::size_t offset;      // byte offset in the text
  std::string_view bytes;  // the cluster itself
};

// Forward iteration over the clusters of a text:
//   for (const Cluster& c : grapheme_clusters(text)) ...
class ClusterRange {
 public:
  class Iterator {
   public:
    using value_type = Cluster;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    Iterator(std::string_view text, std::size_t offset, Segmentation mode);
    const Cluster& operator*() const { return current_; }
    const Cluster* operator->() const { return &current_; }
    Iterator& operator++();
    Iterator operator++(int);
    bool operator==(const Iterator& other) const { return current_.offset == other.current_.offset; }

   private:
    void load();
    std::string_view text_;
    Segmentation mode_ = Segmentation::extended;
    Cluster current_{};
  };

  ClusterRange(std::string_view text, Segmentation mode) : text_(text), mode_(mode) {}
  Iterator begin() const { return {text_, 0, mode_}; }
  Iterator end() const { return {text_, text_.size(), mode_}; }

 private:
  std::string_view text_;
  Segmentation mode_;
};

inline ClusterRange grapheme_clusters(std::string_view text, Segmentation mode = Segmentation::extended) {
  return ClusterRange(text, mode);
}

// End of the cluster that starts at `offset`, which must be a cluster boundary (0 always is).
// Cheaper than next_cluster_boundary because it looks at nothing before `offset`.
std::size_t cluster_end(std::string_view text, std::size_t offset, Segmentation mode = Segmentation::extended);

// The first cluster boundary strictly after `offset` (text.size() when there is none), and the
// last one strictly before it (0 when there is none). `offset` may be anywhere, even inside a
// cluster or a character; the text before it is consulted only back to a point where a boundary
// is certain (usually the previous ASCII character), so a cursor step stays cheap.
std::size_t next_cluster_boundary(std::string_view text, std::size_t offset,
                                  Segmentation mode = Segmentation::extended);
std::size_t previous_cluster_boundary(std::string_view text, std::size_t offset,
                                      Segmentation mode = Segmentation::extended);

}  // namespace zarn::platform::text
