#include "platform/text/large_buffer.hpp"

#include <cstdint>

#include <sys/mman.h>

namespace zarn::platform::text {
namespace {

constexpr std::uintptr_t kHugePageBytes = std::uintptr_t{2} << 20;

}  // namespace

void prefer_huge_pages(void* data, std::size_t size) {
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (start + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  const std::uintptr_t end = (start + size) & ~(kHugePageBytes - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void reserve_large(std::string& text, std::size_t size) {
  if (text.capacity() >= size) return;
  if (size < kLargeBufferBytes) {
    text.reserve(size);
    return;
  }
  // A huge page more, so that the text's end lies inside one rather than in small pages after the
  // last boundary; what is not written is never touched.
  text.reserve(size + kHugePageBytes);
  prefer_huge_pages(text.data(), text.capacity());
}

void append_growing(std::string& text, std::string_view more) {
  const std::size_t needed = text.size() + more.size();
  if (needed > text.capacity() && needed >= kLargeBufferBytes) {
    reserve_large(text, needed > 2 * text.capacity() ? needed : 2 * text.capacity());
  }
  text += more;
}

}  // namespace zarn::platform::text
