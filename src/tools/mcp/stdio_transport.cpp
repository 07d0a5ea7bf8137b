#include "tools/mcp/stdio_transport.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "platform/json/json.hpp"
#include "platform/log/log.hpp"
#include "platform/text/terminal_sanitize.hpp"
#include "platform/text/utf8.hpp"
#include "tools/mcp/answer_id.hpp"
#include "tools/mcp/rpc_session.hpp"

namespace zarn::tools::mcp {

namespace process = platform::process;

namespace {

constexpr std::string_view kLogTarget = "zarn_tools::mcp::client";
constexpr std::size_t kKeptStrayLines = 3;
constexpr std::size_t kStrayLineBytes = 200;  // of each line kept

// A JSON line without a JSON-RPC message in it (a server's structured log) is output like any
// other line that is no message.
bool holds_rpc_message(const nlohmann::json& line) {
  if (!line.is_array()) return is_rpc_message(line);
  return std::ranges::any_of(line, [](const nlohmann::json& item) { return is_rpc_message(item); });
}

}  // namespace

void StrayLines::add(std::string_view line) {
  std::string kept(line.substr(0, kStrayLineBytes));
  if (kept.size() < line.size()) {
    kept.resize(kept.size() - platform::text::incomplete_utf8_suffix(kept));
    kept += "…";
  }
  std::lock_guard lock(mutex_);
  if (count_++ == 0) {
    platform::log::debug(kLogTarget, "the server writes lines that are not messages to stdout; they are skipped",
                         {{"line", kept}});
  }
  last_.push_back(std::move(kept));
  if (last_.size() > kKeptStrayLines) last_.pop_front();
}

std::string StrayLines::note() const {
  std::lock_guard lock(mutex_);
  if (count_ == 0) return {};
  std::string quoted;
  for (const std::string& line : last_) {
    if (!quoted.empty()) quoted += ", ";
    quoted += "\"" + platform::text::sanitize_for_single_line(line) + "\"";
  }
  if (count_ == 1) return fmt::format(" It wrote 1 line to stdout that is not an MCP message: {}.", quoted);
  return fmt::format(" It wrote {} lines to stdout that are not MCP messages; the last: {}.", count_, quoted);
}

void StdioLineReader::line(std::string_view text, bool cut) {
  if (std::exchange(skipping_, cut)) return;
  const auto start = text.find_first_not_of(" \t\r");
  if (start == std::string_view::npos) return;
  // A message is an object or a batch; any other line is stray however it goes on, and is not
  // parsed: a server logging to stdout must cost little per line.
  if (text[start] != '{' && text[start] != '[') return stray_.add(text);
  // A request whose answer cannot be read fails at once, by the answer's id when it shows one.
  if (cut) {
    McpError error{fmt::format("the server's message is larger than {} MiB", kMaxStdioMessage / (1024 * 1024))};
    if (const auto answered = answer_id(text)) return sink_.request_failed(*answered, std::move(error));
    return sink_.waiting_failed(std::move(error));
  }
  auto message = platform::json::parse_json(text);
  if (!message) {
    if (const auto answered = answer_id(text)) {
      return sink_.request_failed(
          *answered, McpError{"the server's answer could not be read: " + message.error().message()});
    }
    return stray_.add(text);
  }
  if (!holds_rpc_message(*message)) return stray_.add(text);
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
    StdioLineReader messages(sink, stray_);
    // Lines already waiting are not read once stopped: a chatty server has always more.
    while (!stop.stop_requested()) {
      process::LineRead read = child_.read_line(std::nullopt, stop);
      if (read.status != process::ReadStatus::line) break;
      if (read.line.stream == process::Stream::out) messages.line(read.line.text, read.line.cut);
    }
    if (!stop.stop_requested()) sink.closed(std::string(kConnectionClosed));
  });
}

std::expected<void, McpError> StdioTransport::send(std::string message, std::optional<std::int64_t> /*request_id*/) {
  message.push_back('\n');
  std::lock_guard lock(write_mutex_);
  // A server that has gone away shows first as a refused write or as the end of its output,
  // whichever comes first; both read the same.
  if (auto written = child_.write_stdin(message); !written) return std::unexpected(McpError{std::string(kConnectionClosed)});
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
