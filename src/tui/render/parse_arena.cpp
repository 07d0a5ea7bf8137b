/*
 * Hands cmark memory by moving an offset through a list of blocks that belongs to the thread. When
 * a block is full the next one is taken or a new one added, and a reset only goes back to the
 * first block. The blocks themselves go when the last ParseArena on the thread is destroyed.
 */
#include "tui/render/parse_arena.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace zarn::tui::render {
namespace {

constexpr std::size_t kBlockBytes = std::size_t{256} << 10;
constexpr std::size_t kAlignment = 16;

// Each allocation's size goes before it, for realloc; its room keeps what follows aligned.
struct alignas(kAlignment) Header {
  std::size_t size;
};

struct Block {
  std::unique_ptr<std::byte[]> bytes;
  std::size_t size = 0;
};

struct Arena {
  std::vector<Block> blocks;
  std::size_t current = 0;  // the block being filled
  std::size_t used = 0;     // bytes of it taken
  int users = 0;
};

// Shared by the ParseArena objects of a thread, so a reset through one of them also drops what was
// parsed under another.
thread_local Arena arena;

void* allocate(std::size_t size) {
  if (size > SIZE_MAX - sizeof(Header) - kAlignment) return nullptr;
  // Rounded up so that the next header is aligned too: 20 bytes take (20 + 16 + 15) / 16 * 16 =
  // 48.
  const std::size_t need = (size + sizeof(Header) + kAlignment - 1) / kAlignment * kAlignment;
  // What is left of a block too small for the request stays unused until the next reset.
  while (arena.current < arena.blocks.size() && arena.used + need > arena.blocks[arena.current].size) {
    ++arena.current;
    arena.used = 0;
  }
  if (arena.current == arena.blocks.size()) {
    const std::size_t bytes = std::max(kBlockBytes, need);
    arena.blocks.push_back({std::make_unique_for_overwrite<std::byte[]>(bytes), bytes});
    arena.used = 0;
  }
  std::byte* at = arena.blocks[arena.current].bytes.get() + arena.used;
  arena.used += need;
  auto* header = reinterpret_cast<Header*>(at);
  header->size = size;
  return header + 1;
}

void* arena_calloc(std::size_t count, std::size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  void* memory = allocate(count * size);
  if (memory != nullptr) std::memset(memory, 0, count * size);
  return memory;
}

// The old allocation is copied, not grown, and its room is not reused before a reset.
void* arena_realloc(void* old, std::size_t size) {
  void* memory = allocate(size);
  if (memory != nullptr && old != nullptr) {
    const std::size_t old_size = (static_cast<Header*>(old) - 1)->size;
    std::memcpy(memory, old, std::min(old_size, size));
  }
  return memory;
}

void arena_free(void*) {}

cmark_mem arena_memory{arena_calloc, arena_realloc, arena_free};

}  // namespace

ParseArena::ParseArena() { ++arena.users; }

ParseArena::~ParseArena() {
  if (--arena.users > 0) return;
  reset();
  arena.blocks.clear();
}

void ParseArena::reset() {
  arena.current = 0;
  arena.used = 0;
}

cmark_mem* ParseArena::memory() { return &arena_memory; }

}  // namespace zarn::tui::render
