#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/persistence/store.hpp"

// Which saved session `--resume` means. Only the id is chosen here; the session is loaded once
// the terminal session runs.
//
//   auto choice = resolve_resume(cli.resume, list_sessions(sessions_dir));
//   app.resume_id = choice.id;
//   if (choice.warning) app.startup_warnings.push_back(*choice.warning);
namespace zarn::tui::app {

// Absent: `--resume` was not given; holding nullopt: given without an id.
using ResumeRequest = std::optional<std::optional<std::string>>;

struct ResumeChoice {
  std::optional<std::string> id;
  std::optional<std::string> warning;
};

// `sessions` is the list, newest first, as list_sessions gives it; it is not looked at when
// nothing was asked. An id given exactly wins over ids it is a prefix of.
ResumeChoice resolve_resume(
    const ResumeRequest& request,
    const std::expected<std::vector<core::persistence::SessionSummary>, core::persistence::PersistenceError>& sessions);

}  // namespace zarn::tui::app
