#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process/child.hpp"
#include "tools/mcp/transport.hpp"

// MCP over a child's standard streams: one message per line each way. The child runs in its own
// process group, which closing kills.
namespace zarn::tools::mcp {

// As an HTTP event is capped: a longer line fails the request it answers.
inline constexpr std::size_t kMaxStdioMessage = std::size_t{16} * 1024 * 1024;

// What a server wrote to stdout that is no message (banners, or a server logging there, a common
// mistake): counted, the last few lines kept for the error text, the rest dropped as it comes.
// Written by the reader, read by whoever reports.
class StrayLines {
 public:
  void add(std::string_view line);
  // " It wrote 3 lines to stdout that are not MCP messages; the last: "a", "b", "c"." or "".
  std::string note() const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t count_ = 0;
  std::deque<std::string> last_;
};

// Turns the lines of a server's stdout into messages for the sink, one message per line. A line
// over the limit arrives in cut pieces: the first is looked at for the id of the request it
// answers, which fails at once, and the rest is skipped up to the line's end. A line that cannot
// be read fails the request it answers too; one that names none is stray. So is JSON that holds
// no JSON-RPC message (a structured log's line), whatever "id" it carries.
class StdioLineReader {
 public:
  StdioLineReader(const TransportSink& sink, StrayLines& stray) : sink_(sink), stray_(stray) {}
  void line(std::string_view text, bool cut);

 private:
  const TransportSink& sink_;
  StrayLines& stray_;
  bool skipping_ = false;  // inside a line over the limit
};

struct StdioSpec {
  std::string command;
  std::vector<std::string> args;
  // Added to our own environment (less the variables withheld from every child), in order.
  std::vector<std::pair<std::string, std::string>> env;
  platform::process::OutputMode server_stderr = platform::process::OutputMode::inherit;
};

class StdioTransport final : public Transport {
 public:
  // Fails at once when the process cannot be started.
  [[nodiscard]] static std::expected<std::unique_ptr<StdioTransport>, platform::process::ProcessError> spawn(
      const StdioSpec& spec);
  ~StdioTransport() override;

  void start(TransportSink sink) override;
  [[nodiscard]] std::expected<void, McpError> send(std::string message, std::optional<std::int64_t> request_id) override;
  void close() override;
  std::string stray_output() const override { return stray_.note(); }

  pid_t pid() const { return child_.pid(); }

 private:
  explicit StdioTransport(platform::process::Child child) : child_(std::move(child)) {}

  platform::process::Child child_;
  std::mutex write_mutex_;  // keeps each line whole
  std::mutex close_mutex_;
  bool closed_ = false;
  StrayLines stray_;
  std::jthread reader_;
};

}  // namespace zarn::tools::mcp
