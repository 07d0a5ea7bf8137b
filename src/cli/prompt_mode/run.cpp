#include "cli/prompt_mode/run.hpp"

#include <poll.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/command_line_definition.hpp"
#include "cli/prompt_mode/piped_input.hpp"
#include "cli/prompt_mode/sinks.hpp"
#include "config/load.hpp"
#include "core/meeting/meeting.hpp"
#include "core/meeting/set_up.hpp"
#include "platform/terminal/restore.hpp"
#include "platform/text/terminal_sanitize.hpp"

namespace zarn::cli::prompt_mode {
namespace {

void say(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

bool told_to_go(int exit_fd) {
  if (exit_fd < 0) return false;
  pollfd fd{exit_fd, POLLIN, 0};
  return ::poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN) != 0;
}

}  // namespace

int run_prompt_mode(config::LoadedConfig config, std::filesystem::path working_directory, std::string prompt,
                    bool json, bool approval_mode_given) {
  // A signal to go waits for what was printed to be saved.
  auto exits = platform::terminal::ExitSignalListener::listen();
  return run_prompt_mode_with(PromptModeIo{.input_fd = STDIN_FILENO,
                                           .streams = process_streams(),
                                           .exit_fd = exits ? exits->fd() : -1},
                              std::move(config), std::move(working_directory), std::move(prompt), json,
                              approval_mode_given);
}

int run_prompt_mode_with(const PromptModeIo& io, config::LoadedConfig config, std::filesystem::path working_directory,
                         std::string prompt, bool json, bool approval_mode_given) {
  std::FILE* err = io.streams.err;
  config::fill_reply_order(config);
  // Without a mode on the command line nothing may stop for consent; the chain's own questions
  // (protected paths, ask rules) still come and are denied. The servers wait until the line is
  // known to go somewhere.
  auto sink = make_prompt_sink(json, io.streams);
  core::meeting::Meeting meeting(
      config,
      core::meeting::set_up_meeting(
          config,
          core::meeting::SetUpOptions{
              .working_directory = working_directory,
              .approval_mode = approval_mode_given ? std::nullopt : std::optional(config::ApprovalMode::FullAuto),
              .defer_tools = true,
              .session_id_at_first_save = true}),
      core::meeting::MeetingOptions{.working_directory = working_directory, .require_addressee = true}, *sink);

  auto parsed = meeting.parse(prompt);
  if (!parsed) {
    say(err, fmt::format("Error: {}\n", parsed.error().message()));
    return 2;
  }
  // Before the piped input is read: the line alone is refused.
  if (auto refused = meeting.addressing_refusal(*parsed)) {
    say(err, fmt::format("Error: {}\n", refused->message()));
    return 2;
  }
  // Told to go before the question is whole: nothing is sent, nothing saved.
  std::optional<std::string> final_prompt = prompt_with_piped_input(io.input_fd, prompt, err, io.exit_fd);
  if (!final_prompt) return kToldToGo;

  if (meeting.agent_names().empty()) {
    std::string text = "Error: No agents could be initialized\n";
    for (const auto& warning : meeting.set_up().warnings) text += fmt::format("  {}\n", warning);
    say(err, text);
    return 2;
  }
  // The agents' own warnings are left unsaid once some agent was built; failed servers are not.
  for (const auto& message : meeting.start_tools({.client_version = std::string(kVersion)})) {
    say(err, fmt::format("Warning: {}\n", platform::text::sanitize_for_terminal(message)));
  }
  // The servers may take seconds to start.
  if (told_to_go(io.exit_fd)) return kToldToGo;

  // Running nobody is not a success: when no addressed agent was built, they are named.
  auto submitted = meeting.submit(*parsed, std::move(*final_prompt));
  if (!submitted) {
    const auto& unavailable = submitted.error().unavailable;
    if (!unavailable.empty()) say(err, fmt::format("Warning: Agent unavailable: {}\n", fmt::join(unavailable, ", ")));
    say(err, fmt::format("Error: {}\n", submitted.error().message()));
    return 2;
  }
  const bool runs_failed = meeting.run_until_idle(io.exit_fd).failed_runs > 0;
  // A conversation that is not on disk, or an answer that did not reach standard output whole, is a
  // failure too; the sink has said why. A run still going was told to go: it leaves what it printed.
  const bool saved = meeting.run_active() ? meeting.leave(core::meeting::kLeaveSaveWait) : meeting.wait_for_saves();
  return runs_failed || !saved || sink->output_failed() ? 1 : 0;
}

}  // namespace zarn::cli::prompt_mode
