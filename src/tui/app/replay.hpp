#pragma once

#include <span>

#include "llm/message.hpp"

// A conversation written into the transcript again after /resume or /rewind, reading
// much as it did live: echoes, a header when another agent starts answering, thinking dimmed,
// answers as Markdown, tool calls with their file diffs, tool results with the output of shell,
// fetch and MCP tools in a ruled box, web searches; a call its tool did not answer as its tool
// message records it ended (denied, aborted, cancelled), whatever the words the model was given.
// A box shows as many lines, split the same way and with the same notice, as the engine's live
// preview (tools/result_text.hpp).
//
//   auto resumed = app.meeting->resume(id);
//   if (resumed) replay_transcript(app, *resumed);   // after the screen was wiped and the banner queued
namespace zarn::tui::app {

class App;

void replay_transcript(App& app, std::span<const llm::ChatMessage> conversation);

}  // namespace zarn::tui::app
