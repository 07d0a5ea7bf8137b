/*
 * Turns a `--resume` request and the session listing into an id to resume, a warning to show, or
 * neither when nothing was asked. The request is tested before the listing, so a failed listing is
 * reported only to a user who wanted to resume.
 */
#include "tui/app/widgets/resume_choice.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace zarn::tui::app {

ResumeChoice resolve_resume(
    const ResumeRequest& request,
    const std::expected<std::vector<core::persistence::SessionSummary>, core::persistence::PersistenceError>& sessions) {
  if (!request) return {};
  if (!sessions) return {.id = std::nullopt, .warning = "Failed to list sessions: " + sessions.error().message()};
  if (!request->has_value()) {
    if (sessions->empty()) return {.id = std::nullopt, .warning = "No saved sessions found, starting new session"};
    return {.id = sessions->front().id, .warning = std::nullopt};
  }
  const std::string& wanted = **request;
  std::vector<std::string> candidates;
  for (const auto& session : *sessions) {
    // An exact match returns at once, even after longer ids were collected: with "abcdef" and then
    // "abc" listed, asking for "abc" gives the second.
    if (session.id == wanted) return {.id = session.id, .warning = std::nullopt};
    if (session.id.starts_with(wanted)) candidates.push_back(session.id);
  }
  if (candidates.size() == 1) return {.id = candidates.front(), .warning = std::nullopt};
  if (candidates.empty()) {
    return {.id = std::nullopt, .warning = fmt::format("Session not found: {}, starting new session", wanted)};
  }
  return {.id = std::nullopt,
          .warning = fmt::format("Ambiguous session prefix '{}', candidates: {}", wanted, fmt::join(candidates, ", "))};
}

}  // namespace zarn::tui::app
