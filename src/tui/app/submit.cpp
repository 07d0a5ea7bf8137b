#include "tui/app/submit.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/router.hpp"
#include "core/slash_command.hpp"
#include "platform/log/log.hpp"
#include "platform/text/whitespace.hpp"
#include "tui/app/custom_command_list.hpp"
#include "tui/app/custom_commands.hpp"
#include "tui/app/slash_commands.hpp"
#include "tui/app/widgets/paste.hpp"

namespace zarn::tui::app {
namespace {

namespace log = platform::log;

// "/review src/a.cpp" → "review".
std::string command_name(std::string_view line) {
  const std::size_t space = line.find(' ');
  return std::string(line.substr(1, space == std::string_view::npos ? std::string_view::npos : space - 1));
}

bool queue_custom_command_line(App& app, std::string_view line) {
  const std::size_t space = line.find(' ');
  const std::string_view arguments =
      space == std::string_view::npos ? std::string_view() : platform::text::trim(line.substr(space + 1));
  return queue_custom_command(app, command_name(line), arguments);
}

}  // namespace

void submit_input(App& app) {
  const std::string text = app.input.typed_text();
  if (text.empty()) return;
  log::debug("zarn::app::message", "User sent message", {{"input", text}});
  if (text.starts_with('/')) {
    const core::SlashCommand command = core::parse_slash_command(text);
    if (command.kind != core::SlashCommand::Kind::NotBuiltin) {
      core::persistence::append_input_history(app.input.input_history, text);
      app.input.reset();
      handle_slash_command(app, command, text);
      return;
    }
    if (queue_custom_command_line(app, text)) {
      core::persistence::append_input_history(app.input.input_history, text);
      app.input.reset();
      return;
    }
    app.input.reset();
    push_error_notice(app.transcript, fmt::format("Unknown command: /{}", command_name(text)));
    return;
  }
  auto parsed = app.meeting->parse(text);
  if (!parsed) {
    app.input.reset();
    core::persistence::append_input_history(app.input.input_history, text);
    push_error_notice(app.transcript, parsed.error().message());
    return;
  }
  auto submitted = app.meeting->submit(*parsed, parsed->text);
  // A leading @name of no agent is a typo, not a message for the last agent: the text stays.
  if (!submitted && submitted.error().kind == core::meeting::SubmitError::Kind::UnknownAddressee) {
    push_error_notice(app.transcript, submitted.error().message());
    return;
  }
  app.input.reset();
  core::persistence::append_input_history(app.input.input_history, text);
  show_submitted(app, *parsed, submitted);
}

void queue_pending_message(App& app) {
  const std::string text = app.input.typed_text();
  if (text.empty() || !app.pending_messages.empty()) return;
  // A shell step or a compaction has the meeting: a command waits for its end like a message.
  if (app.idle_wait && text.starts_with('/')) {
    app.pending_messages.push_back(text);
    app.input.reset();
    return;
  }
  // A built-in command is no message for the agents: it runs now (or says why it cannot).
  if (text.starts_with('/')) {
    if (const core::SlashCommand command = core::parse_slash_command(text);
        command.kind != core::SlashCommand::Kind::NotBuiltin) {
      core::persistence::append_input_history(app.input.input_history, text);
      app.input.reset();
      handle_slash_command(app, command, text);
      return;
    }
    // A custom command waits as the message does, and runs when the agents are done.
    if (const std::string name = command_name(text); !has_custom_command(app, name)) {
      push_error_notice(app.transcript, fmt::format("Unknown command: /{}", name));
      return;
    }
    app.pending_messages.push_back(text);
    app.input.reset();
    return;
  }
  auto parsed = app.meeting->parse(text);
  if (!parsed) {
    push_error_notice(app.transcript, parsed.error().message());
    return;
  }
  if (auto refused = app.meeting->addressing_refusal(*parsed)) {
    push_error_notice(app.transcript, refused->message());
    return;
  }
  if (parsed->target.kind == core::AddressTarget::Kind::Unaddressed) {
    push_error_notice(app.transcript, "Pending message requires a target — use @name or #name");
    return;
  }
  app.pending_messages.push_back(text);
  app.input.reset();
}

void dispatch_to_agents(App& app, std::string_view text) {
  auto parsed = app.meeting->parse(text);
  if (!parsed) {
    push_error_notice(app.transcript, parsed.error().message());
    return;
  }
  show_submitted(app, *parsed, app.meeting->submit(*parsed, parsed->text));
}

void show_submitted(App& app, const core::ParsedInput& parsed,
                    const std::expected<core::meeting::Submitted, core::meeting::SubmitError>& submitted) {
  if (!submitted) {
    using Kind = core::meeting::SubmitError::Kind;
    if (submitted.error().kind == Kind::NoDefaultAgent || submitted.error().kind == Kind::UnknownAddressee) {
      push_error_notice(app.transcript, submitted.error().message());
    }
    return;
  }
  render_user_message(app.transcript, app.config.agents, submitted->targets, parsed.text, parsed.whisper);
  if (submitted->queued.empty()) {
    // Only a single named agent that was not built is worth a word; the others are left out
    // silently (several names), or were never asked for (@all).
    if (parsed.target.kind == core::AddressTarget::Kind::One && !submitted->unavailable.empty()) {
      push_error_notice(app.transcript, fmt::format("Agent unavailable (possibly missing API key): {}",
                                                    fmt::join(submitted->unavailable, ", ")));
    }
    return;
  }
  start_next_agent(app);
}

bool start_next_agent(App& app) { return app.meeting->start_next_agent(); }

void submit_next_pending(App& app) {
  if (app.pending_messages.empty()) return;
  std::string text = std::move(app.pending_messages.front());
  app.pending_messages.pop_front();
  core::persistence::append_input_history(app.input.input_history, text);
  if (text.starts_with('/')) {
    if (const core::SlashCommand command = core::parse_slash_command(text);
        command.kind != core::SlashCommand::Kind::NotBuiltin) {
      handle_slash_command(app, command, text);  // one typed during a wait
      return;
    }
    if (!queue_custom_command_line(app, text)) {  // run_custom_command starts it, the agents being idle
      push_error_notice(app.transcript, fmt::format("Unknown command: /{}", command_name(text)));
    }
    return;
  }
  dispatch_to_agents(app, text);
}

void after_idle_wait(App& app) {
  if (!app.busy() && !app.idle_wait && !app.custom_command_text) submit_next_pending(app);
}

void continue_after_run(App& app) {
  if (start_next_agent(app)) return;  // a dream whose queue ran empty ends there
  submit_next_pending(app);
}

}  // namespace zarn::tui::app
