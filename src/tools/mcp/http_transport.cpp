/*
 * Carries JSON-RPC messages over HTTP, with a worker thread for each request and the sender's own
 * thread for messages without an id. A worker posts its message, reads the reply as plain JSON or
 * as an event stream, and hands what it parses to the sink; a stream cut short goes on to
 * resume(). start() must come before send(), because the sink is set without a lock. mutex_ guards
 * the session id, protocol version, worker list and closed flag, and is not held during network
 * calls or sink callbacks.
 */
#include "tools/mcp/http_transport.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "platform/http/sse_decoder.hpp"
#include "platform/json/json.hpp"
#include "tools/mcp/answer_id.hpp"
#include "tools/mcp/last_event_id.hpp"
#include "tools/mcp/rpc_session.hpp"

namespace zarn::tools::mcp {
namespace {

namespace http = platform::http;

// Bounds a plain JSON answer; event streams are read chunk by chunk without this limit.
constexpr std::size_t kMaxBody = 64 * 1024 * 1024;
constexpr std::size_t kErrorBodyShown = 500;
constexpr auto kDeleteTimeout = std::chrono::seconds(2);
constexpr auto kNotificationHeadTimeout = std::chrono::seconds(10);

// A batch counts as the answer if one of its elements carries the id; an empty batch does not.
bool answers(const nlohmann::json& message, std::int64_t id) {
  auto is_answer = [id](const nlohmann::json& one) { return answered_id(one) == id; };
  if (message.is_array()) {
    for (const auto& one : message)
      if (is_answer(one)) return true;
    return false;
  }
  return is_answer(message);
}

bool is_event_stream(const http::Response& response) {
  auto type = response.header("Content-Type");
  // A substring search, so parameters such as "; charset=utf-8" do not matter.
  return type && type->find("text/event-stream") != std::string_view::npos;
}

}  // namespace

HttpTransport::HttpTransport(HttpSpec spec) : spec_(std::move(spec)) {}

HttpTransport::~HttpTransport() { close(); }

// Callbacks run on worker threads, and several workers can call the sink at the same time.
void HttpTransport::start(TransportSink sink) { sink_ = std::move(sink); }

void HttpTransport::handshake_done(std::string_view protocol_version) {
  std::lock_guard lock(mutex_);
  protocol_version_ = std::string(protocol_version);
}

// Takes mutex_ itself, so callers must not hold it. The session and version headers appear only
// once they are known.
http::Headers HttpTransport::request_headers(std::string_view accept) const {
  http::Headers headers{{"Accept", std::string(accept)}};
  std::lock_guard lock(mutex_);
  if (session_id_) headers.push_back({"Mcp-Session-Id", *session_id_});
  if (protocol_version_) headers.push_back({"MCP-Protocol-Version", *protocol_version_});
  for (const auto& header : spec_.headers) headers.push_back(header);
  return headers;
}

std::expected<void, McpError> HttpTransport::send(std::string message, std::optional<std::int64_t> request_id) {
  if (!request_id) {
    // Posted in order on the caller's thread: the server must see notifications/initialized
    // before the requests that follow it.
    {
      std::lock_guard lock(mutex_);
      if (closed_) return std::unexpected(McpError{"connection closed"});
    }
    // The lock is released first because post() takes it again. A failed POST is not reported to
    // the caller, since fail() does nothing without a request id.
    post(message, std::nullopt, stop_.get_token());
    return {};
  }
  std::lock_guard lock(mutex_);
  if (closed_) return std::unexpected(McpError{"connection closed"});
  // Erasing a worker joins its thread while mutex_ is held. That works only for finished ones: a
  // running worker may be waiting for this same mutex in post(), and the join would never return.
  workers_.remove_if([](const Worker& worker) { return worker.done->load(); });
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    workers_.push_back(Worker{std::jthread([this, message = std::move(message), request_id, done](std::stop_token stop) {
                                post(message, request_id, stop);
                                done->store(true);
                              }),
                              done, *request_id});
  } catch (const std::system_error& error) {
    // The error is returned here and the sink is not told, so the caller hears of it once.
    return std::unexpected(McpError{fmt::format("no thread for the request: {}", error.what())});
  }
  return {};
}

void HttpTransport::fail(std::optional<std::int64_t> request_id, McpError error) {
  // Silent once close() has begun. abandon() leaves stop_ untouched, so an abandoned request may
  // still report a failure here.
  if (request_id && !stop_.stop_requested() && sink_.request_failed) sink_.request_failed(*request_id, std::move(error));
}

bool HttpTransport::deliver(nlohmann::json message, std::optional<std::int64_t> request_id) {
  // Decided before the message is moved into the sink. Messages that are not the answer are passed
  // on too.
  const bool answered = request_id && answers(message, *request_id);
  if (!stop_.stop_requested() && sink_.message) sink_.message(std::move(message));
  return answered;
}

void HttpTransport::abandon(std::int64_t request_id) {
  std::lock_guard lock(mutex_);
  // Only asks the thread to stop; it is joined by a later send() or by close().
  for (auto& worker : workers_)
    if (worker.request_id == request_id) worker.thread.request_stop();
}

bool HttpTransport::pause(std::chrono::milliseconds duration, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  return !wake_.wait_for(lock, stop, duration, [] { return false; });
}

// A worker's token is stopped when its request is abandoned and when the transport closes.
void HttpTransport::post(const std::string& message, std::optional<std::int64_t> request_id, std::stop_token stop) {
  http::Request request{.method = "POST", .url = spec_.url, .body = message, .stop = stop};
  // Nothing else bounds a notification's POST, which its sender waits for.
  if (!request_id) request.head_timeout = kNotificationHeadTimeout;
  request.headers = request_headers("application/json, text/event-stream");
  request.headers.push_back({"Content-Type", "application/json"});
  auto response = client_.send(std::move(request));
  if (!response) return fail(request_id, McpError{response.error().message()});
  if (auto session = response->header("Mcp-Session-Id")) {
    std::lock_guard lock(mutex_);
    // The first session id received is kept for the life of the transport; later ones are ignored.
    if (!session_id_) session_id_ = std::string(*session);
  }
  const int status = response->status();
  if (status < 200 || status >= 300) {
    auto body = response->read_all(kErrorBodyShown);
    std::string text = body ? body->bytes : std::string();
    return fail(request_id, McpError{text.empty() ? fmt::format("HTTP status {}", status)
                                                  : fmt::format("HTTP status {}: {}", status, text)});
  }
  if (!request_id) return;  // a notification or a reply: 202 and nothing to read
  if (is_event_stream(*response)) {
    std::string last_event_id;
    std::optional<std::uint64_t> retry_ms;
    std::optional<McpError> failure;
    // True means the request is settled, even if a read error was also noted. Otherwise the id,
    // retry time and failure gathered here carry over into resume().
    if (read_events(*response, request_id, last_event_id, retry_ms, failure)) return;
    return resume(*request_id, std::move(last_event_id), retry_ms, std::move(failure), stop);
  }
  auto body = response->read_all(kMaxBody);
  if (!body) return fail(request_id, McpError{body.error().message()});
  // An empty success must still fail the request, or its caller would go on waiting for an answer.
  if (body->bytes.empty()) return fail(request_id, McpError{fmt::format("HTTP status {} without an answer", status)});
  auto parsed = platform::json::parse_json(body->bytes);
  if (!parsed) return fail(request_id, McpError{"invalid JSON in the answer: " + parsed.error().message()});
  // On a mismatch the message has already reached the sink; the request fails in addition.
  if (!deliver(std::move(*parsed), request_id)) fail(request_id, McpError{"the answer did not match the request"});
}

// A stream that ended before its answer is taken up again where it stopped, a few times.
void HttpTransport::resume(std::int64_t request_id, std::string last_event_id, std::optional<std::uint64_t> retry_ms,
                           std::optional<McpError> failure, std::stop_token stop) {
  // Without an event id there is no point to resume from, so the loop is skipped. With
  // max_resumptions at 2, attempts 0 and 1 run. A failed connection uses up an attempt and the
  // next one follows, but a bad status or another content type ends the loop.
  for (int attempt = 0; attempt < spec_.max_resumptions && !last_event_id.empty(); ++attempt) {
    // The server's latest retry value wins over the default: 1500 waits 1.5 seconds.
    auto wait = retry_ms ? std::chrono::milliseconds(*retry_ms) : spec_.default_retry;
    if (!pause(wait, stop)) return;
    http::Request again{.method = "GET", .url = spec_.url, .stop = stop};
    again.headers = request_headers("text/event-stream");
    again.headers.push_back({"Last-Event-ID", last_event_id});
    auto stream = client_.send(std::move(again));
    if (!stream) {
      failure = McpError{stream.error().message()};
      continue;
    }
    if (stream->status() < 200 || stream->status() >= 300 || !is_event_stream(*stream)) {
      failure = McpError{fmt::format("resuming the event stream failed: HTTP status {}", stream->status())};
      break;
    }
    if (read_events(*stream, request_id, last_event_id, retry_ms, failure)) return;
  }
  fail(request_id, failure ? *failure : McpError{"the event stream ended before the answer"});
}

bool HttpTransport::read_events(http::Response& response, std::optional<std::int64_t> request_id,
                                std::string& last_event_id, std::optional<std::uint64_t>& retry_ms,
                                std::optional<McpError>& failure) {
  http::SseDecoder decoder;
  // Starts from the id already known, so a resumed stream that brings no new id keeps the old
  // position.
  LastEventIdTracker ids(last_event_id);
  bool answered = false;
  auto drain = [&] {
    while (auto event = decoder.next_event()) {
      if (event->data.empty()) continue;  // priming events carry only an id
      auto parsed = platform::json::parse_json(event->data);
      if (!parsed) {
        // An answer that cannot be read ends the wait for it, as on stdio.
        if (request_id && answer_id(event->data) == request_id) {
          fail(request_id, McpError{"the server's answer could not be read: " + parsed.error().message()});
          answered = true;
        }
        continue;
      }
      // Set but never cleared, so later messages in the same chunk cannot undo an answer already
      // seen.
      if (deliver(std::move(*parsed), request_id)) answered = true;
    }
  };
  for (;;) {
    auto chunk = response.next_chunk();
    if (!chunk) {
      failure = McpError{chunk.error().message()};
      break;
    }
    if (!*chunk) {
      (void)decoder.finish();
      break;
    }
    // Fed before the decoder, so the tracker also gets the bytes of a chunk that the decoder
    // rejects.
    ids.feed(**chunk);
    if (auto fed = decoder.feed(**chunk); !fed) {
      failure = McpError{fed.error().message()};
      break;
    }
    drain();
    if (answered) break;  // the server may keep the stream open; the answer is all we wait for
  }
  // Picks up events that were complete before a read or decode error, and those left after
  // finish(). The answer may be among them.
  drain();
  last_event_id = ids.value();
  if (auto retry = decoder.reconnection_time()) retry_ms = retry;
  return answered;
}

// Must not be called from a sink callback: that runs on a worker, which would then be joining
// itself.
void HttpTransport::close() {
  std::list<Worker> workers;
  std::optional<std::string> session;
  {
    std::lock_guard lock(mutex_);
    if (std::exchange(closed_, true)) return;
    // Workers are taken out under the lock but joined outside it, since they may need mutex_ to
    // finish.
    workers.swap(workers_);
    session = session_id_;
  }
  // Comes before the joins so that failures caused by the shutdown do not reach the sink.
  stop_.request_stop();
  wake_.notify_all();
  workers.clear();  // joins
  if (session) {
    // Ends the server's session after the workers have stopped using it. The result is ignored,
    // and the timeout keeps an unresponsive server from holding up the destructor.
    http::Request end{.method = "DELETE", .url = spec_.url, .total_timeout = kDeleteTimeout};
    end.headers = request_headers("application/json, text/event-stream");
    (void)client_.send(std::move(end));
  }
}

}  // namespace zarn::tools::mcp
