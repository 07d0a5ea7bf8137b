/*
 * Matches JSON-RPC answers to the threads that wait for them. A request registers a promise under
 * a fresh id, sends its text and blocks on the future, while the transport's threads deliver
 * messages and failures through the sink. Whichever path removes the entry from pending_ under
 * mutex_ decides the outcome: an answer, a failure, a cancellation or the time limit. Messages
 * that carry a method come from the server and are replied to or dropped on the delivering thread.
 * start has to run before the first request.
 */
#include "tools/mcp/rpc_session.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "platform/json/json.hpp"
#include "platform/log/log.hpp"

namespace zarn::tools::mcp {
namespace {

constexpr std::string_view kLogTarget = "zarn_tools::mcp::client";
constexpr int kMethodNotFound = -32601;

nlohmann::json envelope() { return nlohmann::json{{"jsonrpc", "2.0"}}; }

}  // namespace

// The code is dumped as JSON, so a number stays bare: {"code":-32602,"message":"bad"} gives
// "JSON-RPC error -32602: bad". A missing code shows as "?", and a message that is absent or no
// string leaves the end empty.
std::string rpc_error_text(const nlohmann::json& error) {
  if (!error.is_object()) return fmt::format("JSON-RPC error: {}", platform::json::dump_json(error));
  std::string code = error.contains("code") ? platform::json::dump_json(error["code"]) : "?";
  std::string message;
  if (auto it = error.find("message"); it != error.end() && it->is_string()) message = it->get<std::string>();
  return fmt::format("JSON-RPC error {}: {}", code, message);
}

bool is_rpc_message(const nlohmann::json& message) {
  if (!message.is_object()) return false;
  const auto version = message.find("jsonrpc");
  return version != message.end() && version->is_string() && version->get_ref<const std::string&>() == "2.0";
}

std::optional<std::int64_t> answered_id(const nlohmann::json& message) {
  if (!is_rpc_message(message) || message.contains("method")) return std::nullopt;
  const auto id = message.find("id");
  if (id == message.end() || !id->is_number_integer()) return std::nullopt;
  return id->get<std::int64_t>();
}

RpcSession::RpcSession(std::unique_ptr<Transport> transport) : transport_(std::move(transport)) {}

RpcSession::~RpcSession() { close(); }

// The transport goes first: once its close returns, no sink callback can touch this object, which
// the destructor relies on. Whatever is still pending then fails here.
void RpcSession::close() {
  transport_->close();
  on_closed(std::string(kConnectionClosed));
}

void RpcSession::start() {
  transport_->start(TransportSink{
      .message = [this](nlohmann::json message) { on_message(std::move(message)); },
      .closed = [this](std::string reason) { on_closed(std::move(reason)); },
      .request_failed = [this](std::int64_t id, McpError error) { settle(id, std::unexpected(std::move(error))); },
      .waiting_failed = [this](McpError error) { fail_waiting(std::move(error)); },
  });
}

RpcResult RpcSession::request(std::string_view method, std::optional<nlohmann::json> params,
                              std::optional<std::chrono::steady_clock::time_point> deadline, std::stop_token stop) {
  const std::int64_t id = next_id_.fetch_add(1);
  std::future<RpcResult> answer;
  {
    // The closed_ check and the registration share one lock, so on_closed either is seen here or
    // finds this promise in pending_. Registering comes before sending because the answer can
    // arrive before send returns.
    std::lock_guard lock(mutex_);
    if (closed_) return std::unexpected(McpError{*closed_});
    answer = pending_[id].get_future();
  }
  nlohmann::json message = envelope();
  message["id"] = id;
  message["method"] = method;
  if (params) message["params"] = std::move(*params);
  if (auto sent = transport_->send(platform::json::dump_json(message), id); !sent) {
    std::lock_guard lock(mutex_);
    pending_.erase(id);
    return std::unexpected(sent.error());
  }
  // Runs at once if the stop was requested earlier. If the answer has already been settled, settle
  // finds no entry and the answer stands.
  std::stop_callback on_stop(stop, [this, id] {
    settle(id, std::unexpected(McpError{"request cancelled"}));
    transport_->abandon(id);
  });
  if (deadline && answer.wait_until(*deadline) == std::future_status::timeout) {
    {
      // An erase count of 0 means another thread has taken the promise. Promises are fulfilled
      // without mutex_, so get can wait here while holding it.
      std::lock_guard lock(mutex_);
      // The answer may have come in just now; it wins.
      if (pending_.erase(id) == 0) return answer.get();
    }
    transport_->abandon(id);
    return std::unexpected(McpError{"no answer in time", true});
  }
  return answer.get();
}

std::expected<void, McpError> RpcSession::notify(std::string_view method, std::optional<nlohmann::json> params) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return std::unexpected(McpError{*closed_});
  }
  nlohmann::json message = envelope();
  message["method"] = method;
  if (params) message["params"] = std::move(*params);
  return transport_->send(platform::json::dump_json(message), std::nullopt);
}

// An unknown or already settled id is ignored, so a late or duplicate answer does no harm.
void RpcSession::settle(std::int64_t id, RpcResult result) {
  std::promise<RpcResult> promise;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return;
    promise = std::move(it->second);
    pending_.erase(it);
  }
  promise.set_value(std::move(result));
}

// closed_ stays unset, so later requests still go out.
void RpcSession::fail_waiting(McpError error) {
  std::unordered_map<std::int64_t, std::promise<RpcResult>> waiting;
  {
    std::lock_guard lock(mutex_);
    waiting.swap(pending_);
  }
  for (auto& [id, promise] : waiting) promise.set_value(std::unexpected(error));
}

void RpcSession::on_closed(std::string reason) {
  std::unordered_map<std::int64_t, std::promise<RpcResult>> waiting;
  {
    std::lock_guard lock(mutex_);
    // The first reason is kept for later calls, while the requests waiting now get the reason
    // passed in.
    if (!closed_) closed_ = reason;
    waiting.swap(pending_);
  }
  for (auto& [id, promise] : waiting) promise.set_value(std::unexpected(McpError{reason}));
}

void RpcSession::on_message(nlohmann::json message) {
  if (message.is_array()) {
    for (const auto& item : message) on_one(item);
  } else {
    on_one(message);
  }
}

void RpcSession::on_one(const nlohmann::json& message) {
  if (!is_rpc_message(message)) return;
  auto id = message.find("id");
  // A null id counts as none, so such a call gets no reply.
  const bool has_id = id != message.end() && !id->is_null();
  if (auto method = message.find("method"); method != message.end()) {
    if (!has_id) return;  // notifications: logs, progress and list changes are not used
    nlohmann::json reply = envelope();
    reply["id"] = *id;
    if (method->is_string() && method->get<std::string>() == "ping") {
      reply["result"] = nlohmann::json::object();
    } else {
      reply["error"] = {{"code", kMethodNotFound}, {"message", "Method not found"}};
    }
    if (auto sent = transport_->send(platform::json::dump_json(reply), std::nullopt); !sent) {
      platform::log::debug(kLogTarget, "reply to a server request not sent",
                           {{"error", platform::log::display(sent.error().message())}});
    }
    return;
  }
  const auto key = answered_id(message);
  if (!key) return;
  // An error wins over a result when both are present.
  if (auto error = message.find("error"); error != message.end()) {
    settle(*key, std::unexpected(McpError{rpc_error_text(*error)}));
  } else if (auto result = message.find("result"); result != message.end()) {
    settle(*key, *result);
  } else {
    settle(*key, std::unexpected(McpError{"invalid JSON-RPC answer: neither result nor error"}));
  }
}

}  // namespace zarn::tools::mcp
