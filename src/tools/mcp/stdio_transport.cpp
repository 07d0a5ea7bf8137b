#include "tools/mcp/stdio_transport.hpp"

#include <nlohmann/json.hpp>

#include "platform/json/json.hpp"

namespace zarn::tools::mcp {

namespace process = platform::process;

std::expected<std::unique_ptr<StdioTransport>, process::ProcessError> StdioTransport::spawn(const StdioSpec& spec) {
  process::Command command{.program = spec.command,
                           .args = spec.args,
                           .stdin_mode = process::StdinMode::pipe,
                           .stdout_mode = process::OutputMode::pipe,
                           .stderr_mode = spec.server_stderr};
  for (const auto& name : spec.withheld)
    if (process::is_variable_name(name)) command.unset_env(name);
  for (const auto& [name, value] : spec.env) command.set_env(name, value);
  process::ChildOptions options;
  // A tool list or a result can be far longer than a line of shell output; it must stay whole.
  options.output.max_line_bytes = std::size_t{256} * 1024 * 1024;
  options.output.decoding = process::Decoding::lossy;
  auto child = process::Child::spawn(command, options);
  if (!child) return std::unexpected(child.error());
  return std::unique_ptr<StdioTransport>(new StdioTransport(std::move(*child)));
}

StdioTransport::~StdioTransport() { close(); }

void StdioTransport::start(TransportSink sink) {
  reader_ = std::jthread([this, sink = std::move(sink)](std::stop_token stop) {
    for (;;) {
      process::LineRead read = child_.read_line(std::nullopt, stop);
      if (read.status != process::ReadStatus::line) break;
      if (read.line.stream != process::Stream::out) continue;
      auto message = platform::json::parse_json(read.line.text);
      if (!message) continue;  // servers may print banners or other noise on stdout
      sink.message(std::move(*message));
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
