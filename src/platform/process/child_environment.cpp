/*
 * Builds the entry list a child starts with. The withheld names are process-wide state behind one
 * mutex, filled by one function and read by the other, so a new list affects later calls only.
 */
#include "platform/process/child_environment.hpp"

#include <algorithm>
#include <mutex>
#include <string_view>

extern char** environ;

namespace zarn::platform::process {
namespace {

std::mutex g_withheld_mutex;
std::vector<std::string> g_withheld;

std::string_view entry_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// The caller holds g_withheld_mutex.
bool is_withheld(std::string_view name) {
  return std::ranges::find(g_withheld, name) != g_withheld.end();
}

}  // namespace

void withhold_from_children(std::vector<std::string> names) {
  std::erase_if(names, [](const std::string& name) { return !is_variable_name(name); });
  const std::lock_guard lock(g_withheld_mutex);
  g_withheld = std::move(names);
}

std::vector<std::string> child_environment(const Environment& environment) {
  std::vector<std::string> entries;
  if (environment.inherit) {
    const std::lock_guard lock(g_withheld_mutex);
    // environ itself may be null, as after clearenv.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      const std::string_view name = entry_name(*entry);
      if (is_withheld(name)) continue;
      entries.emplace_back(*entry);
    }
  }
  for (const auto& [name, value] : environment.changes) {
    // Dropping the old entry before adding the new one keeps names unique: of A=1 then A=2, only
    // A=2 remains.
    std::erase_if(entries, [&](const std::string& e) { return entry_name(e) == name; });
    if (value) entries.push_back(name + "=" + *value);
  }
  return entries;
}

}  // namespace zarn::platform::process
