#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process/child.hpp"
#include "tools/mcp/transport.hpp"

// MCP over a child's standard streams: one message per line each way. The child runs in its own
// process group, which closing kills.
namespace zarn::tools::mcp {

struct StdioSpec {
  std::string command;
  std::vector<std::string> args;
  std::vector<std::string> withheld;  // removed from our own environment before `env` is added
  std::vector<std::pair<std::string, std::string>> env;  // added to our own environment, in order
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

  pid_t pid() const { return child_.pid(); }

 private:
  explicit StdioTransport(platform::process::Child child) : child_(std::move(child)) {}

  platform::process::Child child_;
  std::mutex write_mutex_;  // keeps each line whole
  std::mutex close_mutex_;
  bool closed_ = false;
  std::jthread reader_;
};

}  // namespace zarn::tools::mcp
