/*
 * Keeps the approval keys in one set behind a mutex; the free functions only forward to the
 * members.
 */
#include "core/session_approvals.hpp"

#include <utility>

namespace zarn::core {

bool SessionApprovals::contains(std::string_view key) const {
  const std::lock_guard lock(mutex_);
  // The set's transparent comparator allows the lookup by string_view without building a string.
  return keys_.contains(key);
}

void SessionApprovals::remember(std::string key) {
  const std::lock_guard lock(mutex_);
  keys_.insert(std::move(key));
}

SharedSessionApprovals make_session_approvals() { return std::make_shared<SessionApprovals>(); }

bool session_approval_contains(const SessionApprovals& approvals, std::string_view key) {
  return approvals.contains(key);
}

void remember_session_approval(SessionApprovals& approvals, std::string key) { approvals.remember(std::move(key)); }

}  // namespace zarn::core
