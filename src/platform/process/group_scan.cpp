#include "platform/process/group_scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace zarn::platform::process {
namespace {

// Looks through /proc before the groups still in doubt are taken to run.
constexpr int kMaxLooks = 10;

// From /proc/PID/stat: the state and the process group, after the command name in parentheses.
struct StatFields {
  char state = '?';
  pid_t group = 0;
};

bool read_stat(const char* pid, StatFields& fields) {
  const std::string path = std::string("/proc/") + pid + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[512];
  const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (got <= 0) return false;
  const std::string_view text(buffer, static_cast<std::size_t>(got));
  const auto close = text.rfind(')');
  if (close == std::string_view::npos) return false;
  // ") S PPID PGRP ..."
  std::string rest(text.substr(close + 1));
  int ppid = 0;
  int group = 0;
  if (std::sscanf(rest.c_str(), " %c %d %d", &fields.state, &ppid, &group) != 3) return false;
  fields.group = group;
  return true;
}

bool exited(char state) { return state == 'Z' || state == 'X'; }

// One look: reads the processes not `seen` before and moves the groups of `doubt` with a member
// running to `running`. The directory is listed before its processes are read, so a member can
// start a child after the listing and exit before it is read: this look misses the child, which
// the next one lists. A look is sure only when none of the processes it read had vanished or
// was an exited member. Nothing when /proc cannot be listed.
std::optional<bool> look(std::vector<pid_t>& doubt, std::vector<pid_t>& running, std::unordered_set<pid_t>& seen) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return std::nullopt;
  bool sure = true;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || !seen.insert(static_cast<pid_t>(pid)).second) continue;
    StatFields fields;
    if (!read_stat(entry->d_name, fields)) {
      sure = false;
      continue;
    }
    const auto watched = std::ranges::find(doubt, fields.group);
    if (fields.group == pid || watched == doubt.end()) continue;
    if (exited(fields.state)) {
      sure = false;
      continue;
    }
    running.push_back(*watched);
    doubt.erase(watched);
  }
  ::closedir(proc);
  return sure;
}

}  // namespace

std::vector<pid_t> groups_still_running(const std::vector<pid_t>& groups) {
  std::vector<pid_t> doubt = groups;
  std::vector<pid_t> running;
  std::unordered_set<pid_t> seen;
  for (int looks = 0; looks < kMaxLooks && !doubt.empty(); ++looks) {
    const auto sure = look(doubt, running, seen);
    if (!sure) break;
    if (*sure) return running;
  }
  running.insert(running.end(), doubt.begin(), doubt.end());
  return running;
}

}  // namespace zarn::platform::process
