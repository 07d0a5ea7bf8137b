#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zarn::test {

class TlsCertificate;

struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // as sent: path and query
  std::vector<std::pair<std::string, std::string>> headers;  // grouped by name, in arrival order per name
  std::string body;

  // The first value of header `name` (any case), if present.
  std::optional<std::string> header(std::string_view name) const;
  std::vector<std::string> header_values(std::string_view name) const;
};

// An HTTP (or HTTPS) server on 127.0.0.1 at a port the system picks, serving from a background
// thread. Register handlers, then start(); the destructor stops it and joins every thread.
//
//   LoopbackServer server;
//   server.get("/hello", [](const auto&, auto& res) { res.set_content("hi", "text/plain"); });
//   ASSERT_TRUE(server.start());
//   client.send({.url = server.url("/hello")});
//   server.requests()[0].method == "GET";
//
// Handlers that wait must wait with pause_for(), which returns early once the server stops, and
// streaming handlers must watch sink.is_writable(); otherwise stopping waits for them.
class LoopbackServer {
 public:
  using Handler = httplib::Server::Handler;

  LoopbackServer();
  explicit LoopbackServer(const TlsCertificate& certificate);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Handlers that record each request (see requests()) before they run. Register before start().
  void get(const std::string& pattern, Handler handler);
  void post(const std::string& pattern, Handler handler);
  void put(const std::string& pattern, Handler handler);
  void del(const std::string& pattern, Handler handler);
  // Anything else httplib offers; requests served this way are not recorded.
  httplib::Server& http() { return *server_; }

  // Listens and returns once connections are accepted; false (with the reason on stderr) if not.
  [[nodiscard]] bool start();
  void stop();

  int port() const { return port_; }
  std::string url(std::string_view path = "/") const;

  std::vector<RecordedRequest> requests() const;
  // True once at least `count` requests were recorded.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

  // For handlers: sleeps for `duration`, or less when the server stops first (then false).
  bool pause_for(std::chrono::milliseconds duration) const;
  bool stopping() const;

 private:
  void configure();
  Handler recording(Handler handler);

  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = 0;
  std::thread listener_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedRequest> requests_;
  bool stopping_ = false;
};

}  // namespace zarn::test
