#pragma once

#include <deque>
#include <string>
#include <vector>

#include "tui/app/widgets/transcript.hpp"

// What tests read of the transcript's outbox; the main loop only takes it whole.
namespace zarn::tui::app {

struct TranscriptProbe {
  static const std::deque<TranscriptEntry>& entries(const Transcript& transcript) { return transcript.entries_; }

  // Every queued row in order: the banner and a wipe as one row each ("[banner]", "[wipe]"), the
  // others as their text.
  static std::vector<std::string> queued_text(const Transcript& transcript) {
    std::vector<std::string> out;
    for (const TranscriptEntry& entry : transcript.entries_) {
      switch (entry.kind) {
        case TranscriptEntry::Kind::Banner: out.emplace_back("[banner]"); break;
        case TranscriptEntry::Kind::Wipe: out.emplace_back("[wipe]"); break;
        case TranscriptEntry::Kind::Rows:
          for (const render::StyledLine& row : entry.rows) out.push_back(row.text());
          break;
      }
    }
    return out;
  }
};

}  // namespace zarn::tui::app
