// A saved conversation shown again: the replay of 1,000 messages whose answers are Markdown with
// code (target: well under 500 ms), and /resume of a 2,000-message session of about 6 MB, from
// loading the file to the first frame drawn (the replay written to the terminal included).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "core/persistence/session_file.hpp"
#include "core/persistence/store.hpp"
#include "platform/terminal/inline_terminal.hpp"
#include "platform/terminal/recording_backend_test_support.hpp"
#include "session_fixture.hpp"
#include "tui/app/draw.hpp"
#include "tui/app/replay.hpp"
#include "tui/app/session_commands.hpp"
#include "tui/app/app_start.hpp"
#include "tui/app/transcript_flush.hpp"

namespace {

using namespace zarn;
using namespace zarn::tui::app;
namespace persistence = core::persistence;

// Bold text, a list, a fenced C++ block and a table in one short answer, so that each replayed
// answer goes through several kinds of Markdown block.
constexpr const char* kAnswer =
    "Here is the change, with the **reason** first:\n\n"
    "- the loop read past the end\n- the test missed it\n\n"
    "```cpp\nfor (std::size_t i = 0; i < rows.size(); ++i) {\n  total += rows[i].width;\n}\n```\n\n"
    "| file | lines |\n|---|---|\n| a.cpp | 12 |\n";

// Even indices are user messages and odd ones answers, whose speaker comes from `i % 4`: 1 gives
// alice, 3 gives bob. A count of 4 thus yields user, alice, user, bob, and an odd count ends on a
// user message.
std::vector<llm::ChatMessage> markdown_meeting(std::size_t count) {
  std::vector<llm::ChatMessage> history;
  for (std::size_t i = 0; i < count; ++i) {
    if (i % 2 == 0) {
      history.push_back({.role = llm::MessageRole::User, .content = "@alice look at rows " + std::to_string(i),
                         .addressee = "alice"});
    } else {
      history.push_back(llm::assistant_message(kAnswer, i % 4 == 1 ? "alice" : "bob"));
    }
  }
  return history;
}

struct Screen {
  std::unique_ptr<platform::terminal::InlineTerminal> terminal;
  explicit Screen() {
    // The size has to be set here, before the move hands the backend over to the terminal.
    auto backend = std::make_unique<platform::terminal::RecordingBackend>();
    backend->size = platform::terminal::ScreenSize{100, 40};
    terminal = std::make_unique<platform::terminal::InlineTerminal>(
        std::move(*platform::terminal::InlineTerminal::create(std::move(backend))));
  }
};

void BM_Replay(benchmark::State& state) {
  const auto history = markdown_meeting(static_cast<std::size_t>(state.range(0)));
  App app;
  open_meeting(app, {.session_id = "0123abcd"});
  for (auto _ : state) {
    // One App serves all rounds. Each round's output is taken straight away and no terminal is
    // involved, so the time leaves out writing.
    replay_transcript(app, history);
    benchmark::DoNotOptimize(app.transcript.take());
  }
  state.SetLabel("queued, not written");
}

void BM_ResumeToFirstFrame(benchmark::State& state) {
  const std::filesystem::path project = std::filesystem::temp_directory_path() / "zarn-resume-bench";
  // Clears what an interrupted run may have left, so that the session file is written into a fresh
  // project.
  std::filesystem::remove_all(project);
  App app;
  app.working_dir = project;
  open_meeting(app, {.session_id = "current"});
  const auto file = persistence::build_session_file({"alice", "bob"}, "big", project, bench::meeting(2000),
                                                    std::chrono::system_clock::now(), {});
  // The path comes from the open meeting's own directory, so `open_meeting` must run first, and
  // the id "big" is the one `resume_session` is given below.
  const std::filesystem::path big = persistence::session_file_path(app.meeting->sessions_dir(), "big");
  if (!persistence::write_session_file(big, file)) {
    state.SkipWithError("cannot write the session");
    return;
  }
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(big)) / 1e6;
  for (auto _ : state) {
    // A new terminal each round, so every replay starts on an empty 100x40 screen. Building it is
    // part of the measured time.
    Screen screen;
    if (!resume_session(app, "big")) state.SkipWithError("resume failed");
    (void)flush_transcript(app, *screen.terminal);
    (void)draw_app(app, *screen.terminal);
    // Also inside the measured time: pending saves are waited for before the next round resumes
    // and before the directory is removed.
    app.meeting->wait_for_saves();
  }
  std::filesystem::remove_all(project);
}

BENCHMARK(BM_Replay)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResumeToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
