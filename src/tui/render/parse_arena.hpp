#pragma once

#include <cmark-gfm.h>

// Memory for parsing the pieces of a long paragraph. A piece of a paragraph of megabytes is a
// few thousand nodes, each allocated and freed one by one; a million of them cost more than the
// parse itself. Here they come from blocks this thread keeps from one piece to the next, and
// freeing them is a no-op: the whole parse is let go at once.
//
//   const ParseArena arena;                                      // blocks kept while it lives
//   for (each piece) {
//     cmark_parser* parser = cmark_parser_new_with_mem(options, ParseArena::memory());
//     ...                                                        // parse, read, copy out
//     arena.reset();                                             // every node of it gone
//   }
namespace zarn::tui::render {

class ParseArena {
 public:
  ParseArena();
  ~ParseArena();
  ParseArena(const ParseArena&) = delete;
  ParseArena& operator=(const ParseArena&) = delete;

  // cmark's allocator drawing on this thread's blocks.
  static cmark_mem* memory();
  // Lets go of everything allocated since the last reset, keeping the blocks: nothing parsed
  // since may be used after.
  static void reset();
};

}  // namespace zarn::tui::render
