#pragma once

// The input history that Up and Down walk through: Up on the first line takes the entry before,
// Down on the last line the one after, and past the newest the draft typed before the walk.
//
//   history_prev(app);  // Up on the first line
namespace zarn::tui::app {

class App;

void history_prev(App& app);
void history_next(App& app);

}  // namespace zarn::tui::app
