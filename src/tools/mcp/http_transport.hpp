#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/http/client.hpp"
#include "tools/mcp/transport.hpp"

// MCP's Streamable HTTP: one POST per message, answered with JSON or an event stream; a stream
// that ends before its answer is resumed with GET and Last-Event-ID.
namespace zarn::tools::mcp {

struct HttpSpec {
  std::string url;
  platform::http::Headers headers;  // validated; sent with every request
  int max_resumptions = 3;
  std::chrono::milliseconds default_retry{1000};
};

class HttpTransport final : public Transport {
 public:
  explicit HttpTransport(HttpSpec spec);
  ~HttpTransport() override;

  void start(TransportSink sink) override;
  [[nodiscard]] std::expected<void, McpError> send(std::string message, std::optional<std::int64_t> request_id) override;
  void handshake_done(std::string_view protocol_version) override;
  void abandon(std::int64_t request_id) override;
  void close() override;

 private:
  struct Worker {
    std::jthread thread;  // its stop token ends the request's transfers
    std::shared_ptr<std::atomic<bool>> done;
    std::int64_t request_id = 0;
  };

  void post(const std::string& message, std::optional<std::int64_t> request_id, std::stop_token stop);
  // Reads one event stream; true once the answer to `request_id` came.
  bool read_events(platform::http::Response& response, std::optional<std::int64_t> request_id,
                   std::string& last_event_id, std::optional<std::uint64_t>& retry_ms, std::optional<McpError>& failure);
  void resume(std::int64_t request_id, std::string last_event_id, std::optional<std::uint64_t> retry_ms,
              std::optional<McpError> failure, std::stop_token stop);
  platform::http::Headers request_headers(std::string_view accept) const;
  void fail(std::optional<std::int64_t> request_id, McpError error);
  bool deliver(nlohmann::json message, std::optional<std::int64_t> request_id);
  bool pause(std::chrono::milliseconds duration, std::stop_token stop);

  HttpSpec spec_;
  platform::http::HttpClient client_;
  TransportSink sink_;
  std::stop_source stop_;

  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::optional<std::string> session_id_;
  std::optional<std::string> protocol_version_;
  bool closed_ = false;
  std::list<Worker> workers_;
};

}  // namespace zarn::tools::mcp
