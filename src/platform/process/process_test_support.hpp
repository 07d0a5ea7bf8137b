#pragma once

// Helpers for the tests of this module: what /proc says about processes.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <dirent.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zarn::platform::process::testing {

struct ProcInfo {
  pid_t pid = 0;
  std::string comm;
  char state = '?';
  pid_t ppid = 0;
  pid_t pgrp = 0;
};

inline std::optional<ProcInfo> proc_info(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(file, stat)) return std::nullopt;
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  ProcInfo info;
  info.pid = pid;
  info.comm = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 2));
  rest >> info.state >> info.ppid >> info.pgrp;
  return info;
}

inline std::vector<ProcInfo> all_processes() {
  std::vector<ProcInfo> result;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return result;
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0') continue;
    if (auto info = proc_info(static_cast<pid_t>(pid))) result.push_back(*info);
  }
  ::closedir(dir);
  return result;
}

// A zombie whose parent is not us (a grandchild handed to init) is dead: reaping it is init's
// business, and init here may never do it.
inline bool is_alive(const ProcInfo& info) { return info.state != 'Z' && info.state != 'X'; }

inline std::vector<ProcInfo> live_members_of_group(pid_t group) {
  std::vector<ProcInfo> members;
  for (const auto& info : all_processes())
    if (info.pgrp == group && is_alive(info)) members.push_back(info);
  return members;
}

// Polls `condition` until it holds or `limit` passes.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace zarn::platform::process::testing
