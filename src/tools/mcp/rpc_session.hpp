#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "tools/mcp/error.hpp"
#include "tools/mcp/transport.hpp"

// JSON-RPC 2.0 over one transport, for both stdio and HTTP: answers matched to requests by id,
// any number in flight from any thread, `ping` answered, other server requests refused.
//
//   RpcSession session(std::move(transport));
//   session.start();
//   auto result = session.request("tools/list", std::nullopt, 60s);
namespace zarn::tools::mcp {

using RpcResult = std::expected<nlohmann::json, McpError>;

class RpcSession {
 public:
  explicit RpcSession(std::unique_ptr<Transport> transport);
  ~RpcSession();  // closes the transport; requests still waiting fail
  RpcSession(const RpcSession&) = delete;
  RpcSession& operator=(const RpcSession&) = delete;

  void start();

  // Blocks until the answer, the time limit (an error with timed_out set), a stop request or the
  // end of the connection. `params` absent sends no params member.
  [[nodiscard]] RpcResult request(std::string_view method, std::optional<nlohmann::json> params,
                                  std::optional<std::chrono::steady_clock::time_point> deadline,
                                  std::stop_token stop = {});
  [[nodiscard]] std::expected<void, McpError> notify(std::string_view method, std::optional<nlohmann::json> params);

  Transport& transport() { return *transport_; }
  void close();

 private:
  void on_message(nlohmann::json message);
  void on_one(const nlohmann::json& message);
  void on_closed(std::string reason);
  void fail_waiting(McpError error);
  void settle(std::int64_t id, RpcResult result);

  std::unique_ptr<Transport> transport_;
  std::atomic<std::int64_t> next_id_{1};
  std::mutex mutex_;
  std::unordered_map<std::int64_t, std::promise<RpcResult>> pending_;
  std::optional<std::string> closed_;  // the reason, once the connection ended
};

// The text of a JSON-RPC error answer.
std::string rpc_error_text(const nlohmann::json& error);

// Whether one message is JSON-RPC 2.0: an object that says so. Whatever else a server writes is
// its own output, however much it looks like a message: a log line carrying an "id" answers
// nothing.
bool is_rpc_message(const nlohmann::json& message);
// The id of the request that a JSON-RPC 2.0 answer (no method, an integer id) is for.
std::optional<std::int64_t> answered_id(const nlohmann::json& message);

}  // namespace zarn::tools::mcp
