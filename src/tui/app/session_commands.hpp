#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "tui/app/app.hpp"

// The commands that change which conversation is on screen: /clear (and /new) start a new
// session, /resume lists the saved ones and loads the one picked (so does `--resume` at start),
// /rewind cuts the conversation back to before one of the user's messages. Each wipes the screen
// and shows the banner; /resume and /rewind write the kept conversation again.
//
//   open_session_picker(app);                       // /resume: the picker in the popup
//   if (auto done = resume_session(app, id); !done) push_error_notice(app.transcript, done.error());
namespace zarn::tui::app {

// The picker lists at most this many sessions, the newest first.
inline constexpr std::size_t kSessionPickerRows = 20;

// A new session with an empty conversation and no usage; the screen wiped and the banner shown
// again, then "New session started: {id}". The command dispatch refuses it while an agent works.
void clear_session(App& app);

void open_session_picker(App& app);
// Loads the saved session: conversation, usage, last agent, activated skills; the screen shows
// it again and its file is saved at once. On failure nothing changed and the error is the text
// to show. An id that could name a file outside the sessions folder is refused, asked for or
// stored in the file.
std::expected<void, std::string> resume_session(App& app, std::string_view id);

void open_rewind_picker(App& app);
// Cuts the conversation back to before the message at `index` (0: as /clear). Nothing is saved
// until the next message, which starts a session of its own.
void rewind_session(App& app, std::size_t index);

}  // namespace zarn::tui::app
