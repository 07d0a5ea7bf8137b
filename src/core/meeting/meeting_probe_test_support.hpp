#pragma once

#include <optional>
#include <string>

#include "core/meeting/meeting.hpp"

// What tests read of a meeting's state that the front ends never ask for: they learn it from
// the meeting's reports and from what take_compaction hands them.
namespace zarn::core::meeting {

struct MeetingProbe {
  static const std::optional<std::string>& last_agent(const Meeting& meeting) { return meeting.last_agent_; }
  static const std::optional<std::string>& compaction_request(const Meeting& meeting) {
    return meeting.compaction_request_;
  }
  static bool compaction_due(const Meeting& meeting) { return meeting.compaction_due_; }
  static bool dreaming(const Meeting& meeting) { return meeting.dreaming_; }
};

}  // namespace zarn::core::meeting
