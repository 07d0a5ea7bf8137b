#include "tools/builtin/shell.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/process/live_groups.hpp"
#include "platform/process/run.hpp"
#include "platform/text/code_points.hpp"
#include "platform/text/utf8.hpp"
#include "tools/builtin/argument_schema.hpp"
#include "tools/error_text.hpp"
#include "tools/result_text.hpp"

namespace zarn::tools::builtin {
namespace {

namespace process = platform::process;

constexpr std::uint64_t kDefaultTimeoutSeconds = 120;
constexpr std::uint64_t kMaxWaitSeconds = 946'080'000;  // 30 years
// Each stream keeps one byte past the limit, enough to know that the result must be cut.
constexpr std::size_t kKeptPerStream = kShellOutputLimit + 1;
// A line longer than the limit arrives in pieces; the first piece alone then fills what is kept,
// so no piece boundary can show up inside the result as a line feed of its own.
constexpr std::size_t kMaxLineBytes = kShellOutputLimit + 8;
// How long to go on reading after the shell has exited, while something it started in the
// background still holds the pipes open.
constexpr std::chrono::milliseconds kDrainAfterExit{1000};

constexpr ArgField kFields[] = {
    {"command", ArgKind::PathString, true},
    {"timeout_seconds", ArgKind::Unsigned, false},
};
constexpr ArgumentSchema kSchema{kShell, "ShellArgs", kFields};

struct ShellArgs {
  std::string command;
  std::uint64_t timeout_seconds = kDefaultTimeoutSeconds;
};

[[nodiscard]] std::expected<ShellArgs, ToolError> decode(const nlohmann::json& arguments) {
  auto values = decode_with_schema(arguments, kSchema);
  if (!values) return std::unexpected(values.error());
  ShellArgs args;
  args.command = std::get<std::string>((*values)[0]);
  if (const auto* timeout = std::get_if<std::uint64_t>(&(*values)[1])) args.timeout_seconds = *timeout;
  return args;
}

// Unset and not UTF-8 read alike.
std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !platform::text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

bool path_exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

using ResolvedShell = std::expected<std::string, std::string>;

ResolvedShell resolve_shell_program() {
  if (const auto forced = environment_text("ZARN_BASH_PATH")) {
    if (path_exists(*forced)) return *forced;
    return std::unexpected(fmt::format("ZARN_BASH_PATH is set to '{}' but the file does not exist", *forced));
  }
  if (const auto shell = environment_text("SHELL"); shell && path_exists(*shell)) return *shell;
  if (path_exists("/bin/sh")) return std::string("/bin/sh");
  return std::unexpected(std::string("No shell found. Set ZARN_BASH_PATH environment variable."));
}

// Resolved by the first call that gets this far and kept, failure included, for the process.
const ResolvedShell& resolved_shell() {
  static const ResolvedShell shell = resolve_shell_program();
  return shell;
}

// One stream's text as the result shows it: lines joined by line feeds, empty lines before the
// first non-empty text left out, and no more than kKeptPerStream bytes.
class StreamText {
 public:
  void add_line(std::string_view line) {
    if (text_.empty() && line.empty()) return;
    if (!text_.empty()) append("\n");
    append(line);
  }
  const std::string& text() const { return text_; }

 private:
  void append(std::string_view bytes) {
    const std::size_t room = kKeptPerStream - std::min(kKeptPerStream, text_.size());
    text_.append(bytes.substr(0, room));
  }
  std::string text_;
};

struct CollectedStreams {
  std::mutex mutex;
  StreamText out;
  StreamText err;
};

std::chrono::milliseconds wait_limit(std::uint64_t timeout_seconds) {
  const auto seconds = static_cast<std::int64_t>(std::min(timeout_seconds, kMaxWaitSeconds));
  return std::chrono::seconds(seconds);
}

std::string compose(const std::string& err, const std::string& out) {
  std::string text = err;
  if (!err.empty() && !out.empty()) text += '\n';
  text += out;
  return text;
}

ToolResponse finished_response(std::string text, const process::ExitStatus& status) {
  const int exit_code = status.code.value_or(-1);
  if (text.size() > kShellOutputLimit) {
    text = cut_shell_output(std::move(text));
  } else if (text.empty()) {
    text = fmt::format("(no output, exit code {})", exit_code);
  }
  const bool failed = !status.success();
  if (failed && text.find(fmt::format("exit code {}", exit_code)) == std::string::npos)
    text = with_result_note(std::move(text), fmt::format("exit code {}", exit_code));
  return ToolResponse{std::move(text), {}, failed};
}

}  // namespace

std::string cut_shell_output(std::string text) {
  if (text.size() <= kShellOutputLimit) return text;
  text.resize(platform::text::truncate_bytes_at_char_boundary(text, kShellOutputLimit).size());
  text += kShellTruncationNote;
  return text;
}

const ArgumentSchema& shell_schema() { return kSchema; }

std::optional<ToolError> shell_argument_error(const nlohmann::json& arguments) {
  return error_of(decode(arguments));
}

ToolOperation ShellTool::call(nlohmann::json arguments, const ToolCallContext& context) const {
  // The operation hands its sender on to the run, so that once the call has returned it holds
  // no copy that would keep the progress channel open.
  return [this, arguments = std::move(arguments), progress = context.progress](std::stop_token stop) mutable {
    ToolCallContext own;
    own.progress = std::exchange(progress, std::nullopt);
    return run(arguments, own, stop);
  };
}

ToolResult ShellTool::run(const nlohmann::json& arguments, const ToolCallContext& context,
                          std::stop_token stop) const {
  auto args = decode(arguments);
  if (!args) return std::unexpected(args.error());
  const ResolvedShell& shell = resolved_shell();
  if (!shell) return std::unexpected(ToolError::execution_failed(shell.error()));

  process::Command command = process::shell_command(*shell, args->command);
  command.working_directory = workspace_root_.string();

  CollectedStreams streams;
  auto progress = context.progress;
  process::RunOptions options;
  options.timeout = wait_limit(args->timeout_seconds);
  options.stop = stop;
  options.keep_bytes = 0;  // StreamText keeps the text in the form the result needs
  options.max_line_bytes = kMaxLineBytes;
  // A byte that is not UTF-8 (a binary, a Latin-1 file) becomes U+FFFD and the output goes on:
  // stopping the stream there would hide everything the command printed after it.
  options.decoding = process::Decoding::lossy;
  options.kill_grace = platform::process::kLiveGroupGrace;
  options.drain_after_exit = kDrainAfterExit;
  options.on_line = [&streams, &progress](process::Stream stream, std::string line) {
    {
      const std::lock_guard lock(streams.mutex);
      (stream == process::Stream::out ? streams.out : streams.err).add_line(line);
    }
    if (progress) static_cast<void>(progress->send(std::move(line)));
  };

  const auto outcome = process::run(command, options);
  if (!outcome) {
    const auto& error = outcome.error();
    if (error.kind == process::ProcessErrorKind::wait_failed)
      return std::unexpected(ToolError::execution_failed("shell command failed: " + os_error_text(error.os_error)));
    return std::unexpected(ToolError::execution_failed(
        fmt::format("failed to spawn shell '{}': {}", *shell, os_error_text(error.os_error))));
  }
  if (outcome->cancelled) return std::unexpected(ToolError::execution_failed("cancelled"));
  if (outcome->timed_out) {
    return ToolResponse{fmt::format("Command timed out after {} seconds. Use timeout_seconds parameter for "
                                    "long-running commands.",
                                    args->timeout_seconds),
                        {},
                        true};
  }
  const std::lock_guard lock(streams.mutex);
  return finished_response(compose(streams.err.text(), streams.out.text()), outcome->status);
}

}  // namespace zarn::tools::builtin
