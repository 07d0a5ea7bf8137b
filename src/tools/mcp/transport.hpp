#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tools/mcp/error.hpp"

// Carries JSON-RPC messages between a session and one server. What the server sends comes back
// through the sink, on the transport's own threads.
namespace zarn::tools::mcp {

struct TransportSink {
  std::function<void(nlohmann::json message)> message;
  // The connection ended for good; every request still waiting fails with the reason.
  std::function<void(std::string reason)> closed;
  // One request will get no answer (HTTP: its POST failed).
  std::function<void(std::int64_t id, McpError error)> request_failed;
  // An answer could not be read and nothing in it said which request it answers: every request
  // still waiting fails; the connection stays.
  std::function<void(McpError error)> waiting_failed;
};

class Transport {
 public:
  virtual ~Transport() = default;

  // Called once, before the first send.
  virtual void start(TransportSink sink) = 0;
  // `request_id` is set for requests, whose answers HTTP has to follow.
  [[nodiscard]] virtual std::expected<void, McpError> send(std::string message,
                                                           std::optional<std::int64_t> request_id) = 0;
  // The protocol version both sides settled on; HTTP sends it with every later request.
  virtual void handshake_done(std::string_view /*protocol_version*/) {}
  // Nobody waits for this request's answer any more (its time ran out, or it was cancelled):
  // what is still being read for it can stop.
  virtual void abandon(std::int64_t /*request_id*/) {}
  // Idempotent. Once it returns, the sink is never called again.
  virtual void close() = 0;
  // A sentence on what the server wrote that was no message, for the text of a handshake that
  // failed; empty when there was nothing.
  virtual std::string stray_output() const { return {}; }
};

}  // namespace zarn::tools::mcp
