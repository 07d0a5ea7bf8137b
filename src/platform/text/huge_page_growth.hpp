#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// How strings about to grow large take their room: in few big steps, backed by 2 MiB pages where
// the system allows it. A buffer of many megabytes then costs a few page faults instead of one per
// 4 KiB page, which on a virtualised machine is most of the time a long message takes to copy.
// The pages are a hint only.
//
//   std::string body;
//   reserve_on_huge_pages(body, expected_size);  // then append
namespace zarn::platform::text {

inline constexpr std::size_t kHugePageThresholdBytes = std::size_t{4} << 20;

// Hints the 2 MiB-aligned middle of [data, data + size), memory the caller owns and has not
// touched yet; nothing outside it is affected.
void prefer_huge_pages(void* data, std::size_t size);

// text.reserve(size), with the hint when the reservation is new and at least
// kHugePageThresholdBytes (and then a little more room than asked).
void reserve_on_huge_pages(std::string& text, std::size_t size);

// text += more, for a text that keeps growing (a streamed answer): past 64 KiB it takes room for
// kHugePageThresholdBytes at once, and past that it grows eightfold into room reserved as
// reserve_on_huge_pages does.
void append_in_big_steps(std::string& text, std::string_view more);

// Hands the pages the C library holds free back to the system, in every thread's heap. Once the
// large buffers' holders are gone, what was freed around them (pieces of a streamed answer freed
// by another thread than the one that took them, rendered lines) otherwise stays resident: the
// library gives back only free memory at a heap's top, and only past a threshold that freeing a
// large buffer raises. It costs a walk over the free memory: for after a large answer, not for
// every step.
void give_back_free_memory();

}  // namespace zarn::platform::text
