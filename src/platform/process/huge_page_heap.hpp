#pragma once

#include <optional>
#include <string>

// The C library backs its heap with 2 MiB pages only when its `glibc.malloc.hugetlb` tunable is
// set as the program starts. Rendering a long answer allocates hundreds of megabytes in small
// blocks, and on a virtual machine faulting those in 4 KiB at a time took most of the render.
// So the terminal session starts itself once more with the tunable set; children get the
// variable back as the user had it (child_environment).
//
//   restart_with_huge_page_heap(argv);  // first thing in the process; returns when it does not restart
namespace zarn::platform::process {

void restart_with_huge_page_heap(char** argv);

// GLIBC_TUNABLES as it was before the restart set it: nothing when there was no restart, an
// absent value when the variable was not set.
std::optional<std::optional<std::string>> tunables_before_restart();

inline constexpr const char* kTunablesVariable = "GLIBC_TUNABLES";
inline constexpr const char* kTunablesBeforeVariable = "ZARN_GLIBC_TUNABLES_BEFORE";

}  // namespace zarn::platform::process
