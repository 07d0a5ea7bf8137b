/*
 * Carries out the session commands by asking the meeting to change the conversation and then
 * rebuilding the screen from the result. The two pickers only fill the popup: a row's name is the
 * key of the choice, a session id for resuming or a history index for rewinding. Resuming and
 * rewinding both wipe first and replay after, so the old rows do not mix with the new.
 */
#include "tui/app/session_commands.hpp"

#include <chrono>
#include <ctime>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/text/code_points.hpp"
#include "tui/app/replay.hpp"

namespace zarn::tui::app {
namespace {

std::string load_failure(std::string_view id, std::string_view reason) {
  return fmt::format("Failed to load session {}: Failed to load session: {}", id, reason);
}

// Queues the wipe and then the banner. Callers push their own rows afterwards, so that these land
// below the banner and are not wiped.
void wipe_screen(App& app) {
  app.transcript.push_wipe();
  app.transcript.push_banner();
}

// In UTC: fmt formats a clock's time point in the local zone.
std::string picker_time(std::chrono::system_clock::time_point time, const char* format) {
  // The standard leaves open whether to_time_t rounds or truncates, so the time is floored to
  // whole seconds first: 23:04:05.999 stays 23:04:05.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  return fmt::format(fmt::runtime(format), utc);
}

void open_picker(App& app, PopupKind kind, std::vector<render::PopupItem> items, std::size_t selected) {
  app.input.popup.close();
  app.input.popup.kind = kind;
  app.input.popup.items = std::move(items);
  // `filtered` holds indices into `items`; listing them all in order offers every item before
  // anything is typed.
  for (std::size_t i = 0; i < app.input.popup.items.size(); ++i) app.input.popup.filtered.push_back(i);
  app.input.popup.selected = selected;
}

}  // namespace

void clear_session(App& app) {
  // The meeting saved the conversation after its last message and run: only a new one starts.
  // A last failed save of the old one is still told, in the old session's screen.
  (void)app.meeting->clear(app.clock->now_wall());  // the command dispatch refuses /clear while an agent works
  wipe_screen(app);
  // The id is read after clear(), so it is the new session's.
  push_warning_notice(app.transcript, fmt::format("New session started: {}", app.meeting->session_id()));
}

void open_session_picker(App& app) {
  auto sessions = app.meeting->list_sessions();
  if (!sessions) {
    push_error_notice(app.transcript, fmt::format("Failed to list sessions: {}", sessions.error().message()));
    return;
  }
  if (sessions->empty()) {
    push_warning_notice(app.transcript, "No saved sessions found");
    return;
  }
  std::vector<render::PopupItem> items;
  for (const auto& session : *sessions) {
    // The list is cut from its end, so the picker relies on list_sessions() giving the newest
    // first.
    if (items.size() == kSessionPickerRows) break;
    items.push_back({session.id, fmt::format("{}  ({})  \"{}\"", picker_time(session.updated_at, "{:%m-%d %H:%M}"),
                                             fmt::join(session.agents, ","), session.preview.value_or("(empty)"))});
  }
  open_picker(app, PopupKind::SessionPicker, std::move(items), 0);
}

std::expected<void, std::string> resume_session(App& app, std::string_view id) {
  const auto resumed = app.meeting->resume(id);
  // A failed load returns before the wipe, which leaves the current screen as it was.
  if (!resumed) return std::unexpected(load_failure(id, resumed.error().message()));
  wipe_screen(app);
  replay_transcript(app, *resumed);
  return {};
}

void open_rewind_picker(App& app) {
  std::vector<render::PopupItem> items;
  const auto& history = app.history();
  for (std::size_t i = 0; i < history.size(); ++i) {
    if (history[i].role != llm::MessageRole::User) continue;
    std::string label;
    std::size_t chars = 0;
    for (const auto& cp : platform::text::code_points(history[i].content.view())) {
      // Counts code points, not bytes, so a label holds at most 40 characters and none is cut in
      // the middle. The substr below slices by each one's byte offset and length, and a newline
      // becomes a space to keep the label on one row.
      if (chars++ == 40) break;
      label += cp.value == '\n' ? std::string_view(" ") : history[i].content.view().substr(cp.offset, cp.length);
    }
    // The name is the index in the whole history, not the row number: with user messages at 0, 2
    // and 4, the second row is named "2".
    items.push_back({std::to_string(i), fmt::format("{}  \"{}\"", picker_time(history[i].created_at, "{:%H:%M:%S}"), label)});
  }
  if (items.empty()) {
    push_warning_notice(app.transcript, "Nothing to rewind — no messages yet");
    return;
  }
  // The list is not empty here; on an empty one the subtraction would wrap.
  const std::size_t last = items.size() - 1;
  open_picker(app, PopupKind::RewindPicker, std::move(items), last);
}

void rewind_session(App& app, std::size_t index) {
  // Nothing comes before the first message, so going back to it amounts to a new session.
  if (index == 0) {
    clear_session(app);
    return;
  }
  // The command dispatch refuses /rewind while an agent works.
  const std::span<const llm::ChatMessage> kept = app.meeting->rewind(index).value_or(app.history());
  wipe_screen(app);
  replay_transcript(app, kept);
  push_warning_notice(app.transcript, "Rewound to selected message");
}

}  // namespace zarn::tui::app
