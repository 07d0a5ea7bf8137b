#include "tui/app/event_loop.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>
#include <variant>


#include <fmt/format.h>

#include "platform/http/client.hpp"
#include "platform/log/log.hpp"
#include "tools/mcp/manager.hpp"
#include "platform/runtime/interval.hpp"
#include "platform/runtime/notify.hpp"
#include "tui/app/agent_events.hpp"
#include "tui/app/custom_commands.hpp"
#include "tui/app/draw.hpp"
#include "tui/app/keys.hpp"
#include "tui/app/memory_commands.hpp"
#include "tui/app/session_commands.hpp"
#include "tui/app/state/paste_insert.hpp"
#include "tui/app/submit.hpp"
#include "tui/app/tick.hpp"
#include "tui/app/widgets/transcript.hpp"
#include "tui/app/transcript_flush.hpp"
#include "tui/render/highlight.hpp"

namespace zarn::tui::app {
namespace {

namespace log = platform::log;
namespace runtime = platform::runtime;
using platform::terminal::InputEvent;
using platform::terminal::TerminalError;

constexpr std::string_view kLogTarget = "zarn::app::state";
// Events of one run handled per wait, so that keys are read even while an answer pours in.
constexpr std::size_t kEventsPerWait = 64;
// Terminal events handled a step: a paste of megabytes typed as keys still lets answers and
// frames through.
constexpr std::size_t kKeysPerStep = 4096;

using LoopResult = std::expected<void, TerminalError>;

// The sources of a step, in the order it handles them.
enum Source : std::size_t { kTerminal, kAgent, kIdleWait, kDraw, kSources };

// Servers that fail become start-up warnings; their standard error is kept off the screen.
void start_meeting_tools(App& app, std::string_view version) {
  const tools::mcp::McpStartOptions options{.client_version = std::string(version),
                                            .server_stderr = platform::process::OutputMode::discard};
  for (std::string& warning : app.meeting->start_tools(options)) {
    app.startup_warnings.push_back(std::move(warning));
  }
}

// Start-up work that needs the session running; nothing is drawn before it is done.
// The session named by `--resume` comes first: loading it wipes the screen, which would take the
// start-up warnings with it.
void first_poll(App& app, std::string_view version) {
  app.version = std::string(version);
  start_meeting_tools(app, version);
  std::optional<std::string> resume_failure;
  bool resumed = false;
  if (auto id = std::exchange(app.resume_id, std::nullopt)) {
    log::info(kLogTarget, "Resume requested", {{"session_id", *id}});
    auto loaded = resume_session(app, *id);
    resumed = loaded.has_value();
    if (!loaded) resume_failure = std::move(loaded.error());
  }
  if (!resumed) app.transcript.push_banner();  // a resumed session showed it with its replay
  std::vector<std::string> warnings = std::move(app.startup_warnings);
  app.startup_warnings.clear();
  for (const std::string& warning : warnings) push_warning_line(app.transcript, warning);
  if (resume_failure) push_warning_line(app.transcript, fmt::format("Failed to resume session: {}", *resume_failure));
}

// The idle work between two waits; each piece starts as the session's idle wait, one at a time.
void idle_work(App& app) {
  run_custom_command(app);
  run_idle_compaction(app);
}

}  // namespace

class Loop {
 public:
  Loop(App& app, platform::terminal::InlineTerminal& terminal, LoopIo& io, std::shared_ptr<runtime::Notify> draw)
      : app_(app), terminal_(terminal), io_(io), draw_(std::move(draw)) {}

  ~Loop() {
    if (scheduler_.joinable()) {
      scheduler_.request_stop();
      scheduler_.join();
    }
  }

  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  void start_scheduler() {
    auto [requester, requests] = platform::terminal::make_frame_channel(*app_.clock);
    app_.frame_requester = std::move(requester);
    scheduler_ = std::jthread([requests = std::move(requests), draw = draw_, clock = app_.clock](
                                  std::stop_token stop) mutable {
      platform::terminal::run_frame_scheduler(std::move(requests), std::move(draw), *clock, std::move(stop));
    });
    app_.request_frame();
  }

  LoopResult run() {
    LoopResult result = run_until_quit();
    leave_meeting(app_);
    if (!result) return result;
    if (auto flushed = flush_transcript(app_, terminal_); !flushed) return flushed;
    // Lines held back by a resize still under way are written before the session ends.
    if (auto settled = terminal_.settle_now(); !settled) return settled;
    return draw_last_frame();
  }

  // false: the terminal's input ended, which ends the session normally.
  std::expected<bool, TerminalError> step() {
    idle_work(app_);
    const std::array<bool, kSources> ready = wait();
    auto going_on = handle_sources(ready);
    next_tick_ = tick(app_, app_.clock->now_monotonic(), io_.input.heard_until());
    if (auto shrunk = shrink_viewport_for_rows(app_, terminal_); !shrunk) return std::unexpected(shrunk.error());
    if (auto flushed = flush_transcript(app_, terminal_); !flushed) return std::unexpected(flushed.error());
    if (!going_on || !*going_on || app_.should_quit) return going_on;
    if (ready[kDraw]) return draw_arm();
    return true;
  }

 private:
  LoopResult run_until_quit() {
    while (true) {
      auto outcome = step();
      if (!outcome) return std::unexpected(outcome.error());
      if (!*outcome) input_ended_ = true;
      if (!*outcome || app_.should_quit) return {};
    }
  }

  // The rows written on the way out redraw the frame before them under them, and that frame
  // still showed the answer's unfinished lines (and the run's status) that those rows now hold:
  // the viewport is drawn once more as the App stands. A terminal whose input has ended gets none.
  LoopResult draw_last_frame() {
    if (input_ended_) return {};
    AppBurstEditor editor(app_.input);
    app_.input.paste_burst.end_burst(editor);
    if (auto drawn = draw_app(app_, terminal_); !drawn) return std::unexpected(drawn.error());
    return {};
  }

  // Each ready source once, a bounded amount of each, so that none starves the others. A quit
  // ends the step's sources: the user's from a key or a command, or the process's, which wait()
  // takes as one when told to go.
  std::expected<bool, TerminalError> handle_sources(const std::array<bool, kSources>& ready) {
    if (!app_.should_quit) {
      if (auto read = terminal_arm(); !read || !*read) return read;
    }
    if (!app_.should_quit && ready[kAgent]) agent_arm();
    if (!app_.should_quit && ready[kIdleWait]) idle_wait_arm();
    return true;
  }

  std::array<bool, kSources> wait() {
    std::array<bool, kSources> ready{};
    const auto now = app_.clock->now_monotonic();
    const auto until = [&](MonoTime deadline) { return std::max(std::chrono::nanoseconds::zero(), deadline - now); };
    std::chrono::nanoseconds timeout = std::chrono::hours(1);
    if (!io_.input.pending.empty() || input_ended_) timeout = std::chrono::nanoseconds::zero();
    if (auto deadline = io_.input.parser.pending_deadline()) timeout = std::min(timeout, until(*deadline));
    if (next_tick_) timeout = std::min(timeout, until(*next_tick_));

    std::array<pollfd, 7> fds{};
    fds[0] = {io_.input.reader ? io_.input.reader->fd() : -1, POLLIN, 0};
    fds[1] = {draw_->fd(), POLLIN, 0};
    nfds_t count = 2;
    int agent_index = -1;
    int resize_index = -1;
    if (io_.resize_fd >= 0) {
      resize_index = static_cast<int>(count);
      fds[count++] = {io_.resize_fd, POLLIN, 0};
    }
    if (app_.busy()) {
      if (auto fd = app_.meeting->run_fd()) {
        agent_index = static_cast<int>(count);
        fds[count++] = {*fd, POLLIN, 0};
      }
    }
    // Saves are written off this thread; how they went comes back through the agent arm. The
    // meeting is the idle wait's while it works.
    const int save_index = app_.meeting->save_report_fd() >= 0 && !app_.idle_wait ? static_cast<int>(count) : -1;
    if (save_index >= 0) fds[count++] = {app_.meeting->save_report_fd(), POLLIN, 0};
    const int idle_index = app_.idle_wait && app_.idle_wait->fd() >= 0 ? static_cast<int>(count) : -1;
    if (idle_index >= 0) fds[count++] = {app_.idle_wait->fd(), POLLIN, 0};
    const int exit_index = io_.exit_fd >= 0 ? static_cast<int>(count) : -1;
    if (exit_index >= 0) fds[count++] = {io_.exit_fd, POLLIN, 0};
    if (::poll(fds.data(), count, runtime::poll_timeout_ms(timeout)) < 0 && errno != EINTR) {
      log::error(kLogTarget, "Terminal event stream error", {{"error", log::display(std::strerror(errno))}});
      input_ended_ = true;
    }
    resized_ = resize_index >= 0 && (fds[resize_index].revents & POLLIN) != 0;
    // Told to go: the loop ends as after the user's own quit, before this round's sources.
    if (exit_index >= 0 && (fds[exit_index].revents & POLLIN) != 0) {
      app_.should_quit = true;
      return ready;
    }
    ready[kAgent] = (agent_index >= 0 && (fds[agent_index].revents & (POLLIN | POLLHUP)) != 0) ||
                    (save_index >= 0 && (fds[save_index].revents & POLLIN) != 0);
    ready[kDraw] = (fds[1].revents & POLLIN) != 0;
    ready[kIdleWait] = idle_index >= 0 && (fds[idle_index].revents & POLLIN) != 0;
    return ready;
  }

  // Takes what the reader brought, a resize among it. false once the input has ended and every
  // event read before the end is handled.
  bool read_input() {
    if (input_ended_) return false;
    const bool open = io_.input.take();
    // The event carries the size read once it came; a resize after the read comes as another.
    if (resized_ && io_.consume_resize && io_.consume_resize()) {
      if (auto size = terminal_.backend().screen_size()) {
        io_.input.pending.push_back(
            {platform::terminal::ResizeEvent{size->width, size->height}, app_.clock->now_monotonic()});
      }
    }
    if (!open && io_.input.pending.empty()) {
      if (const auto error = io_.input.reader ? io_.input.reader->ended() : std::nullopt; error && *error != 0 && *error != EIO) {
        log::error(kLogTarget, "Terminal event stream error", {{"error", log::display(std::strerror(*error))}});
      }
      return false;
    }
    return true;
  }

  // Every step looks at the terminal, so that what came is known up to now when the tick judges
  // whether a burst of keys has ended. Each event goes by when it came, not by when the loop got
  // round to it, so a bounded number a step is handled however long the loop was away.
  std::expected<bool, TerminalError> terminal_arm() {
    if (!read_input()) return false;
    for (std::size_t handled = 0; handled < kKeysPerStep && !io_.input.pending.empty() && !app_.should_quit;
         ++handled) {
      platform::terminal::ArrivedEvent arrived = std::move(io_.input.pending.front());
      io_.input.pending.pop_front();
      if (const auto* key = std::get_if<platform::terminal::KeyEvent>(&arrived.event)) {
        if (key->kind != platform::terminal::KeyKind::Press) continue;
        handle_key(app_, *key, arrived.at);
      } else if (auto* paste = std::get_if<platform::terminal::PasteEvent>(&arrived.event)) {
        insert_bracketed_paste(paste->text);
      } else if (const auto* resize = std::get_if<platform::terminal::ResizeEvent>(&arrived.event)) {
        if (auto noted = note_resize(*resize); !noted) return std::unexpected(noted.error());
      }
      app_.request_frame();
    }
    return true;
  }

  // A resize starts as soon as its event is handled, at the size the event carries.
  std::expected<void, TerminalError> note_resize(const platform::terminal::ResizeEvent& resize) {
    if (resize.columns == 0 || resize.rows == 0) return {};
    app_.screen_columns = resize.columns;
    return terminal_.note_screen_size({resize.columns, resize.rows});
  }

  // Keys at paste speed stay a paste after it too: the terminal marks its own pastes, not those
  // of a multiplexer or a dictation tool.
  void insert_bracketed_paste(const std::string& text) {
    AppBurstEditor editor(app_.input);
    if (app_.input.paste_burst.on_bracketed_paste(editor)) log::info(kLogTarget, "Bracketed paste detected");
    app_.input.insert_paste(text);
  }

  std::expected<bool, TerminalError> agent_arm() {
    if (app_.meeting->handle_available_events(kEventsPerWait) == core::meeting::Step::RunEnded) {
      continue_after_run(app_);
    }
    app_.request_frame();
    return true;
  }

  // What the idle wait handed back; once it has ended, the loop's idle work goes on.
  std::expected<bool, TerminalError> idle_wait_arm() {
    if (app_.idle_wait && app_.idle_wait->take()) {
      app_.idle_wait.reset();
      after_idle_wait(app_);
    }
    app_.request_frame();
    return true;
  }

  std::expected<bool, TerminalError> draw_arm() {
    draw_->consume();
    // Read once: the frame is laid out and drawn for the same size.
    auto size = terminal_.backend().screen_size();
    if (!size) return std::unexpected(size.error());
    app_.screen_columns = size->width;
    if (auto drawn = draw_app(app_, terminal_, *size); !drawn) return std::unexpected(drawn.error());
    // The first request would load libcurl, the first code block the highlighter; once the
    // first prompt is up, both load while the user types.
    if (!http_preload_) {
      http_preload_ = platform::http::preload_http();
      start_opening_highlighter();
    }
    // Nothing is drawn until a resize has settled; the frame then puts the screen right, whether
    // or not anything else asks for one.
    if (auto settled = terminal_.settles_at(); settled && app_.frame_requester) {
      app_.frame_requester->schedule_frame_at(*settled);
    }
    return true;
  }

  void start_opening_highlighter() {
    try {
      highlighter_opening_ = std::jthread([] { render::shared_highlighter().open(); });
    } catch (const std::system_error&) {
      // No thread: the first code block opens it, as it would have anyway.
    }
  }

  App& app_;
  platform::terminal::InlineTerminal& terminal_;
  LoopIo& io_;
  std::shared_ptr<runtime::Notify> draw_;
  std::jthread scheduler_;
  std::optional<platform::http::HttpPreload> http_preload_;
  std::jthread highlighter_opening_;
  std::optional<MonoTime> next_tick_;  // when the tick has work again
  bool resized_ = false;
  bool input_ended_ = false;
};

EventLoop::EventLoop(App& app, platform::terminal::InlineTerminal& terminal, LoopIo& io,
                     std::shared_ptr<runtime::Notify> draw)
    : loop_(std::make_unique<Loop>(app, terminal, io, std::move(draw))) {}
EventLoop::~EventLoop() = default;
void EventLoop::start_scheduler() { loop_->start_scheduler(); }
EventLoop::Result EventLoop::run() { return loop_->run(); }
std::expected<bool, TerminalError> EventLoop::step() { return loop_->step(); }

std::expected<void, TerminalError> run_event_loop(App& app, platform::terminal::InlineTerminal& terminal, LoopIo& io) {
  auto draw = runtime::Notify::create();
  if (!draw) return std::unexpected(TerminalError("cannot create the draw signal", EMFILE));
  app.screen_columns = terminal.last_known_screen_size().width;
  // Keys typed during the start-up wait, each stamped as it came.
  first_poll(app, io.version);
  LoopResult result = flush_transcript(app, terminal);
  if (result) {
    EventLoop loop(app, terminal, io, std::make_shared<runtime::Notify>(std::move(*draw)));
    loop.start_scheduler();
    result = loop.run();
  }
  return result;
}

}  // namespace zarn::tui::app
