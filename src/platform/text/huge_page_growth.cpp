#include "platform/text/huge_page_growth.hpp"

#include <cstdint>

#include <malloc.h>
#include <sys/mman.h>

namespace zarn::platform::text {
namespace {

constexpr std::uintptr_t kHugePageBytes = std::uintptr_t{2} << 20;
constexpr std::size_t kGrowthFactor = 8;
constexpr std::size_t kEarlyRoomBytes = std::size_t{64} << 10;

}  // namespace

void prefer_huge_pages(void* data, std::size_t size) {
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (start + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  const std::uintptr_t end = (start + size) & ~(kHugePageBytes - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void reserve_on_huge_pages(std::string& text, std::size_t size) {
  if (text.capacity() >= size) return;
  if (size < kHugePageThresholdBytes) {
    text.reserve(size);
    return;
  }
  // A huge page more, so that the text's end lies inside one rather than in small pages after the
  // last boundary; what is not written is never touched. The hint comes before the text is
  // copied in, or the copy would land in small pages.
  std::string room;
  room.reserve(size + kHugePageBytes);
  prefer_huge_pages(room.data(), room.capacity());
  room.append(text);
  text.swap(room);
}

void append_in_big_steps(std::string& text, std::string_view more) {
  const std::size_t needed = text.size() + more.size();
  if (needed > text.capacity() && needed >= kEarlyRoomBytes) {
    // Each move copies the text into fresh pages, and on a virtual machine the page faults cost
    // more than the copy: a long text moves twice, into room for kHugePageThresholdBytes and then
    // eightfold, instead of doubling a dozen times. The room reserved is address space only
    // until the text is written into it.
    if (needed < kHugePageThresholdBytes) {
      text.reserve(kHugePageThresholdBytes);
    } else {
      const std::size_t grown = kGrowthFactor * text.capacity();
      reserve_on_huge_pages(text, needed > grown ? needed : grown);
    }
  }
  text += more;
}

void give_back_free_memory() { (void)::malloc_trim(0); }

}  // namespace zarn::platform::text
