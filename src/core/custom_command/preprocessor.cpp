#include "core/custom_command/preprocessor.hpp"

#include <fmt/format.h>

#include "platform/process/run.hpp"
#include "platform/text/whitespace.hpp"

namespace zarn::core::custom_command {
namespace {

namespace process = platform::process;
namespace text = platform::text;

constexpr int kEndedBySignal = -1;

std::string command_failed(int code, std::string_view err) {
  const std::string_view trimmed = text::trim(err);
  if (trimmed.empty()) return fmt::format("[Error: command failed (exit {})]", code);
  return fmt::format("[Error: command failed (exit {}): {}]", code, trimmed);
}

std::string replacement_for(const std::string& command, const ShellStepOptions& options) {
  process::Command spec = process::shell_command(options.shell, command);
  spec.stdin_mode = process::StdinMode::null;
  process::RunOptions run_options;
  run_options.timeout = options.time_limit;
  run_options.keep_bytes = options.keep_bytes;
  run_options.decoding = process::Decoding::lossy;
  const auto outcome = process::run(spec, run_options);
  if (!outcome) return fmt::format("[Error: failed to execute: {}: {}]", command, outcome.error().os_text());
  if (outcome->timed_out) return command_failed(kEndedBySignal, outcome->err.text);
  if (outcome->status.success()) return std::string(text::trim_end(outcome->out.text));
  return command_failed(outcome->status.code.value_or(kEndedBySignal), outcome->err.text);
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
    if (!is_marker(whole, range, done)) continue;
    out.append(whole.substr(done, range.begin - done));
    out += replacement_for(std::string(whole.substr(range.begin + 2, range.end - range.begin - 3)), options);
    done = range.end;
  }
  out.append(whole.substr(done));
  return out;
}

}  // namespace zarn::core::custom_command
