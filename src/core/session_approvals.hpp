#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

// The always-allow memory that one agent build shares between all its agents and their
// sub-agent runs. It only grows and lives in the process only.
//
//   SharedSessionApprovals memory = make_session_approvals();
//   remember_session_approval(*memory, "shell:git status");
//   if (session_approval_contains(*memory, "shell:git status")) ...
//
// Safe to use from several threads; each call takes the lock once and holds it for nothing else.
namespace zarn::core {

class SessionApprovals {
 public:
  bool contains(std::string_view key) const;
  // A key that is present already stays a single entry.
  void remember(std::string key);

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> keys_;
};

using SharedSessionApprovals = std::shared_ptr<SessionApprovals>;

SharedSessionApprovals make_session_approvals();
bool session_approval_contains(const SessionApprovals& approvals, std::string_view key);
void remember_session_approval(SessionApprovals& approvals, std::string key);

}  // namespace zarn::core
