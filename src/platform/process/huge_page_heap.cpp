#include "platform/process/huge_page_heap.hpp"

#include <cstdlib>
#include <string_view>

#include <unistd.h>

namespace zarn::platform::process {
namespace {

constexpr std::string_view kHugePages = "glibc.malloc.hugetlb=1";
// The saved value: "-" for a variable that was not set, "=" and the value for one that was.
constexpr std::string_view kWasUnset = "-";

}  // namespace

void restart_with_huge_page_heap(char** argv) {
  if (std::getenv(kTunablesBeforeVariable) != nullptr) return;  // this is the restarted process
  const char* current = std::getenv(kTunablesVariable);
  const std::optional<std::string> before = current ? std::optional<std::string>(current) : std::nullopt;
  // A setting of the user's own is theirs to keep.
  if (before && before->find("glibc.malloc.hugetlb") != std::string::npos) return;
  const std::string saved = before ? "=" + *before : std::string(kWasUnset);
  const std::string tunables = before && !before->empty() ? *before + ":" + std::string(kHugePages) : std::string(kHugePages);
  if (::setenv(kTunablesBeforeVariable, saved.c_str(), 1) != 0 || ::setenv(kTunablesVariable, tunables.c_str(), 1) != 0) {
    return;
  }
  // By its own path, so that the process keeps its name; /proc/self/exe names "exe".
  char path[4096];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length > 0) {
    path[length] = '\0';
    ::execv(path, argv);
  }
  ::execv("/proc/self/exe", argv);
  // No restart: go on as started, with the environment as it was.
  ::unsetenv(kTunablesBeforeVariable);
  if (before) {
    ::setenv(kTunablesVariable, before->c_str(), 1);
  } else {
    ::unsetenv(kTunablesVariable);
  }
}

std::optional<std::optional<std::string>> tunables_before_restart() {
  const char* saved = std::getenv(kTunablesBeforeVariable);
  if (saved == nullptr) return std::nullopt;
  const std::string_view value(saved);
  if (value.starts_with('=')) return std::optional<std::string>(std::string(value.substr(1)));
  return std::optional<std::string>();
}

}  // namespace zarn::platform::process
