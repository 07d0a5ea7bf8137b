#include "tui/app/submit.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/router.hpp"
#include "core/slash_command.hpp"
#include "platform/log/log.hpp"
#include "tui/app/custom_commands.hpp"
#include "tui/app/slash_commands.hpp"
#include "tui/app/widgets/paste.hpp"

namespace zarn::tui::app {
namespace {

namespace log = platform::log;

std::string unknown_command(const TypedCommand& command) { return fmt::format("Unknown command: /{}", command.name); }

}  // namespace

void submit_input(App& app) {
  const std::string text = app.input.typed_text();
  if (text.empty()) return;
  log::debug("zarn::app::message", "User sent message", {{"input", text}});
  if (text.starts_with('/')) {
    const TypedCommand command = classify_command(app, text);
    if (command.kind != TypedCommand::Kind::Unknown) {  // only a known command is remembered
      core::persistence::append_input_history(app.input.input_history, text);
    }
    app.input.reset();
    switch (command.kind) {
      case TypedCommand::Kind::Builtin:
        handle_slash_command(app, command.builtin, text);
        break;
      case TypedCommand::Kind::Custom:
        queue_custom_command(app, command.name, command.arguments);
        break;
      case TypedCommand::Kind::Unknown:
        push_error_notice(app.transcript, unknown_command(command));
        break;
    }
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
    switch (const TypedCommand command = classify_command(app, text); command.kind) {
      case TypedCommand::Kind::Builtin:
        core::persistence::append_input_history(app.input.input_history, text);
        app.input.reset();
        handle_slash_command(app, command.builtin, text);
        break;
      case TypedCommand::Kind::Custom:  // waits as the message does, and runs when the agents are done
        app.pending_messages.push_back(text);
        app.input.reset();
        break;
      case TypedCommand::Kind::Unknown:
        push_error_notice(app.transcript, unknown_command(command));
        break;
    }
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
    switch (const TypedCommand command = classify_command(app, text); command.kind) {
      case TypedCommand::Kind::Builtin:
        handle_slash_command(app, command.builtin, text);  // one typed during a wait
        break;
      case TypedCommand::Kind::Custom:  // run_custom_command starts it, the agents being idle
        queue_custom_command(app, command.name, command.arguments);
        break;
      case TypedCommand::Kind::Unknown:
        push_error_notice(app.transcript, unknown_command(command));
        break;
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
