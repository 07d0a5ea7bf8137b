#include "core/custom_command/preprocessor.hpp"

#include <fmt/format.h>

#include "platform/process/run.hpp"
#include "platform/text/whitespace.hpp"
#include "tools/builtin/shell.hpp"

namespace zarn::core::custom_command {
namespace {

namespace process = platform::process;
namespace text = platform::text;

constexpr int kEndedBySignal = -1;
// One byte past the cut, enough to know that a stream must be cut.
constexpr std::size_t kKeptPerStream = tools::builtin::kShellOutputLimit + 1;
// A line longer than what is kept arrives in pieces; the first one alone then fills it.
constexpr std::size_t kMaxLineBytes = kKeptPerStream + 8;

// A stream that brought more than the cut keeps is cut with the note, its white space left as it
// came; a whole one is `trimmed`.
std::string kept_text(const process::CollectedOutput& stream, std::string_view trimmed) {
  if (!stream.truncated && trimmed.size() <= tools::builtin::kShellOutputLimit) return std::string(trimmed);
  // The reader may have cut already, on a character boundary within the limit.
  if (stream.text.size() <= tools::builtin::kShellOutputLimit) {
    return stream.text + std::string(tools::builtin::kShellTruncationNote);
  }
  return tools::builtin::cut_shell_output(stream.text);
}

std::string command_failed(int code, const process::CollectedOutput& err) {
  const std::string kept = kept_text(err, text::trim(err.text));
  if (kept.empty()) return fmt::format("[Error: command failed (exit {})]", code);
  return fmt::format("[Error: command failed (exit {}): {}]", code, kept);
}

std::string replacement_for(const std::string& command, const ShellStepOptions& options) {
  process::Command spec = process::shell_command(options.shell, command);
  spec.stdin_mode = process::StdinMode::null;
  process::RunOptions run_options;
  run_options.timeout = options.time_limit;
  run_options.stop = options.stop;
  run_options.keep_bytes = kKeptPerStream;
  run_options.max_line_bytes = kMaxLineBytes;
  run_options.decoding = process::Decoding::lossy;
  const auto outcome = process::run(spec, run_options);
  if (!outcome) return fmt::format("[Error: failed to execute: {}: {}]", command, outcome.error().os_text());
  if (outcome->timed_out || outcome->cancelled) return command_failed(kEndedBySignal, outcome->err);
  if (outcome->status.success()) return kept_text(outcome->out, text::trim_end(outcome->out.text));
  return command_failed(outcome->status.code.value_or(kEndedBySignal), outcome->err);
}

// A range as resolve_custom_command_input reports it: "!`", the command, "`", after the last one.
bool is_marker(std::string_view text, const ByteRange& range, std::size_t done) {
  return range.begin >= done && range.end <= text.size() && range.end >= range.begin + 3 &&
         text.substr(range.begin, 2) == "!`" && text[range.end - 1] == '`';
}

}  // namespace

std::string preprocess_shell_commands(const ResolvedCommandInput& input, const ShellStepOptions& options) {
  const std::string_view whole = input.text;
  std::string out;
  out.reserve(whole.size());
  std::size_t done = 0;
  for (const ByteRange& range : input.shell_markers) {
    if (options.stop.stop_requested()) break;
    if (!is_marker(whole, range, done)) continue;
    out.append(whole.substr(done, range.begin - done));
    const std::string command(whole.substr(range.begin + 2, range.end - range.begin - 3));
    if (options.on_command) options.on_command(command);
    out += replacement_for(command, options);
    done = range.end;
  }
  out.append(whole.substr(done));
  return out;
}

}  // namespace zarn::core::custom_command
