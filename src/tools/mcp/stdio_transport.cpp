#include "tools/mcp/stdio_transport.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "platform/json/json.hpp"
#include "platform/log/log.hpp"
#include "tools/mcp/answer_id.hpp"

namespace zarn::tools::mcp {

namespace process = platform::process;

namespace {

constexpr std::string_view kLogTarget = "zarn_tools::mcp::client";

// A request whose answer cannot be read fails at once, by the answer's id when it shows one.
// A line without one that is not JSON either is noise (servers print banners on stdout).
void unreadable(const TransportSink& sink, std::string_view line, std::string reason, bool fails_all) {
  if (const auto id = answer_id(line)) return sink.request_failed(*id, McpError{std::move(reason)});
  if (fails_all) return sink.waiting_failed(McpError{std::move(reason)});
  platform::log::debug(kLogTarget, "a line from the server that is not a message was skipped",
                       {{"reason", platform::log::display(reason)}});
}

}  // namespace

void StdioLineReader::line(std::string_view text, bool cut) {
  if (std::exchange(skipping_, cut)) return;
  if (cut) {
    unreadable(sink_, text,
               fmt::format("the server's message is larger than {} MiB", kMaxStdioMessage / (1024 * 1024)), true);
    return;
  }
  auto message = platform::json::parse_json(text);
  if (!message) {
    unreadable(sink_, text, "the server's answer could not be read: " + message.error().message(), false);
    return;
  }
  sink_.message(std::move(*message));
}

std::expected<std::unique_ptr<StdioTransport>, process::ProcessError> StdioTransport::spawn(const StdioSpec& spec) {
  process::Command command{.program = spec.command,
                           .args = spec.args,
                           .stdin_mode = process::StdinMode::pipe,
                           .stdout_mode = process::OutputMode::pipe,
                           .stderr_mode = spec.server_stderr};
  for (const auto& [name, value] : spec.env) command.set_env(name, value);
  process::ChildOptions options;
  // A tool list or a result can be far longer than a line of shell output; it must stay whole,
  // up to the limit.
  options.output.max_line_bytes = kMaxStdioMessage;
  options.output.decoding = process::Decoding::lossy;
  auto child = process::Child::spawn(command, options);
  if (!child) return std::unexpected(child.error());
  return std::unique_ptr<StdioTransport>(new StdioTransport(std::move(*child)));
}

StdioTransport::~StdioTransport() { close(); }

void StdioTransport::start(TransportSink sink) {
  reader_ = std::jthread([this, sink = std::move(sink)](std::stop_token stop) {
    StdioLineReader messages(sink);
    for (;;) {
      process::LineRead read = child_.read_line(std::nullopt, stop);
      if (read.status != process::ReadStatus::line) break;
      if (read.line.stream == process::Stream::out) messages.line(read.line.text, read.line.cut);
    }
    if (!stop.stop_requested()) sink.closed("connection closed");
  });
}

std::expected<void, McpError> StdioTransport::send(std::string message, std::optional<std::int64_t> /*request_id*/) {
  message.push_back('\n');
  std::lock_guard lock(write_mutex_);
  // A server that has gone away shows first as a refused write or as the end of its output,
  // whichever comes first; both read the same.
  if (auto written = child_.write_stdin(message); !written) return std::unexpected(McpError{"connection closed"});
  return {};
}

void StdioTransport::close() {
  {
    std::lock_guard lock(close_mutex_);
    if (std::exchange(closed_, true)) return;
  }
  if (reader_.joinable()) {
    reader_.request_stop();
    reader_.join();
  }
  (void)child_.terminate();
}

}  // namespace zarn::tools::mcp
