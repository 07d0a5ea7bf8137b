#include "cli/entry.hpp"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/command_line.hpp"
#include "cli/command_line_definition.hpp"
#include "cli/config_cmd/mod.hpp"
#include "cli/logging.hpp"
#include "cli/prompt_mode/run.hpp"
#include "cli/update_check.hpp"
#include "config/load.hpp"
#include "platform/http/client.hpp"
#include "platform/log/log.hpp"
#include "platform/process/live_groups.hpp"
#include "platform/runtime/thread_here.hpp"
#include "platform/terminal/held_terminal.hpp"
#include "platform/terminal/restore.hpp"
#include "platform/text/terminal_sanitize.hpp"
#include "tools/builtin/catalogue.hpp"
#include "tools/error_text.hpp"

namespace zarn::cli {
namespace {

namespace log = platform::log;

void print_line(std::FILE* stream, std::string_view prefix, std::string_view text) {
  std::fprintf(stream, "%.*s%.*s\n", static_cast<int>(prefix.size()), prefix.data(), static_cast<int>(text.size()),
               text.data());
}

void error_line(std::string_view text) { print_line(stderr, "Error: ", text); }

void write_all(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

config::LoadOverrides overrides_of(const Cli& cli) {
  return config::LoadOverrides{cli.config, cli.agents, cli.approval_mode};
}

config::RuleTools rule_tools() {
  config::RuleTools names{.known = {}, .shell = tools::builtin::kShell};
  for (const tools::builtin::ToolFacts& facts : tools::builtin::builtin_tool_facts()) names.known.push_back(facts.name);
  return names;
}

// Loads on a thread of its own that takes none of the process's signals. A read stalled on a slow
// file system waits where only a fatal signal reaches it: with Ctrl+C or SIGTERM handled on this
// thread instead, the terminal is restored and the process ends at once, the stalled read with it.
std::expected<config::LoadResult, config::LoadError> load_config_apart(const std::filesystem::path& cwd,
                                                                       const config::LoadOverrides& overrides) {
  std::optional<std::expected<config::LoadResult, config::LoadError>> loaded;
  std::exception_ptr failure;
  {
    const platform::runtime::ThreadHere loader([&] {
      platform::terminal::leave_process_signals_to_other_threads();
      try {
        loaded.emplace(config::load_and_validate_config(cwd, overrides, rule_tools()));
      } catch (...) {
        failure = std::current_exception();
      }
    });
  }
  if (failure) std::rethrow_exception(failure);
  return std::move(*loaded);
}

// Steps from the configuration on; the caller's log guard outlives everything here. `made_logs`
// is what logging created, taken back when the configuration refuses the start.
int run_conversation(Cli cli, const std::filesystem::path& cwd, const TerminalSession& terminal_session,
                     const std::optional<std::filesystem::path>& made_logs) {
  // Keys typed while the configuration loads are read as they come, so that they keep their
  // timing; a terminal that cannot be held is the session's to report.
  std::unique_ptr<platform::terminal::HeldTerminal> held;
  if (!cli.prompt) {
    if (auto taken = platform::terminal::HeldTerminal::hold(STDIN_FILENO, STDOUT_FILENO)) held = std::move(*taken);
  }
  auto loaded = load_config_apart(cwd, overrides_of(cli));
  if (!loaded) {
    held.reset();
    if (made_logs) remove_made_log_directory(*made_logs);
    error_line(loaded.error().message);
    return cli.prompt ? 2 : 1;
  }
  const std::uint64_t worker_threads = loaded->config.settings.worker_threads;
  if (worker_threads == 0) {
    held.reset();
    error_line("failed to create runtime: worker_threads must be at least 1");
    return 1;
  }
  log::info("zarn", "runtime created", {{"worker_threads", worker_threads}});

  std::vector<std::string> warnings = std::move(loaded->warnings);
  if (auto notice = check_for_update(loaded->config.settings.update_check)) warnings.push_back(std::move(*notice));

  if (!cli.prompt) {
    auto ended = terminal_session(tui::TuiRequest{.config = std::move(loaded->config),
                                                         .warnings = std::move(warnings),
                                                         .resume = std::move(cli.resume),
                                                         .working_dir = cwd,
                                                         .version = kVersion,
                                                         .terminal = std::move(held)});
    if (ended) return 0;
    error_line(ended.error());
    return 1;
  }
  // Warnings quote files and servers; they are sanitised into a pipe as much as on a terminal.
  for (const auto& warning : warnings) print_line(stderr, "Warning: ", platform::text::sanitize_for_terminal(warning));
  std::fflush(stderr);
  return prompt_mode::run_prompt_mode(std::move(loaded->config), cwd, std::move(*cli.prompt), cli.format == "json",
                                      cli.approval_mode.has_value());
}

}  // namespace

int real_main(int argc, char** argv, const TerminalSession& terminal_session,
              std::optional<platform::http::HttpPreload> early_http) {
  // A write past the file size limit (ulimit -f) fails with EFBIG and is reported where it was
  // made, as any failed write is, instead of ending the process without a word. Children start
  // with the default again.
  std::signal(SIGXFSZ, SIG_IGN);
  const std::vector<std::string> args(argv, argv + argc);
  auto cli = parse_command_line(args);
  if (!cli) {
    write_all(stdout, cli.error().out);
    write_all(stderr, cli.error().err);
    return cli.error().code;
  }
  // The config road reads no directory, touches no log and ignores every other option.
  if (cli->command) return config_cmd::run_config_command(*cli->command);

  if (cli->prompt && cli->resume) {
    error_line("-p/--prompt and --resume cannot be used together");
    return 2;
  }
  if (cli->format != "text" && cli->format != "json") {
    error_line("invalid --format value \"" + cli->format + "\", expected \"text\" or \"json\"");
    return 2;
  }
  std::error_code cwd_error;
  const std::filesystem::path cwd = std::filesystem::current_path(cwd_error);
  if (cwd_error) {
    error_line("failed to get current directory: " + tools::os_error_text(cwd_error.value()));
    return 1;
  }

  const auto made_logs = missing_log_directory(cwd);
  auto guard = init_logging(cwd, cli->verbose);
  if (!guard) {
    error_line(guard.error().message());
    return 1;
  }
  log::info("zarn", "zarn starting");
  if (auto installed = platform::terminal::install_fatal_signal_handlers(); !installed)
    log::warn("zarn", "signal handlers not installed", {{"error", log::display(installed.error().message())}});
  // A one-shot sends a request unless its set-up fails: libcurl loads on a thread of its own,
  // from before main when the arguments said so at once, while the configuration, the input and
  // the session are taken care of.
  if (cli->prompt && !early_http) early_http = platform::http::preload_http();
  const int code = run_conversation(std::move(*cli), cwd, terminal_session, made_logs);
  // A run still going (a tool call, a server busy in one) is abandoned, not waited for: what it
  // started goes with us.
  platform::process::end_live_groups(platform::process::kLiveGroupGrace);
  return code;
  // The guard goes last, after the front door and the runtime, so every line reaches the file.
}

}  // namespace zarn::cli
