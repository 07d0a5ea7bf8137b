/*
 * Runs an httplib server on a loopback port for tests and records the requests its handlers
 * receive. Handlers registered through get(), post(), put() and del() are wrapped by recording(),
 * which stores each request before the handler answers. start() binds a port and listens on a
 * thread of its own, and stop() wakes paused handlers and joins that thread. The recorded requests
 * and the stopping flag are shared between the server's threads and the test under one mutex, with
 * one condition variable announcing changes to both.
 */
#include "support/loopback_server.hpp"

#include <cctype>
#include <cstdio>
#include <exception>

#include "support/tls_certificate.hpp"

#if defined(__SANITIZE_THREAD__)
// httplib is a prebuilt, uninstrumented library: the thread sanitizer misses the acquire in its
// inline checks of function-local statics and reports races between its worker threads. Only
// reports with an httplib frame are silenced; the code under test stays checked.
extern "C" const char* __tsan_default_suppressions() { return "race:libcpp-httplib.so\n"; }
#endif

namespace zarn::test {
namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // std::tolower is undefined for negative values, which a plain char above 127 may have, hence
    // the casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

// Gives the first match when a header was sent more than once; header_values() gives them all.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equal_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

std::vector<std::string> RecordedRequest::header_values(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : headers) {
    if (equal_ignoring_case(key, name)) values.push_back(value);
  }
  return values;
}

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()) { configure(); }

// A certificate that cannot be used does not fail here: start() finds out through is_valid().
LoopbackServer::LoopbackServer(const TlsCertificate& certificate)
    : server_(std::make_unique<httplib::SSLServer>(certificate.cert_file().c_str(), certificate.key_file().c_str())),
      tls_(true) {
  configure();
}

void LoopbackServer::configure() {
  // httplib answers larger request bodies with 413 by default.
  server_->set_payload_max_length(256 * 1024 * 1024);
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::get(const std::string& pattern, Handler handler) { server_->Get(pattern, recording(std::move(handler))); }
void LoopbackServer::post(const std::string& pattern, Handler handler) { server_->Post(pattern, recording(std::move(handler))); }
void LoopbackServer::put(const std::string& pattern, Handler handler) { server_->Put(pattern, recording(std::move(handler))); }
void LoopbackServer::del(const std::string& pattern, Handler handler) { server_->Delete(pattern, recording(std::move(handler))); }

// The returned handler keeps a pointer to this server, so the server must stay in place while
// requests can arrive.
LoopbackServer::Handler LoopbackServer::recording(Handler handler) {
  return [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest record{req.method, req.path, req.target, {}, req.body};
    // A list of pairs, not a map, so repeated headers all survive.
    for (const auto& [name, value] : req.headers) record.headers.emplace_back(name, value);
    {
      // The lock ends before the handler runs, since a handler may call pause_for() or requests(),
      // which take the same mutex.
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(record));
    }
    // Waiters wake before the handler has answered, so a counted request may still be in progress.
    changed_.notify_all();
    handler(req, res);
  };
}

bool LoopbackServer::start() {
  if (!server_->is_valid()) {
    std::fprintf(stderr, "loopback server: invalid setup (TLS certificate?)\n");
    return false;
  }
  // The system picks a free port, so servers in parallel tests do not collide; url() is useful
  // only after this.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    std::fprintf(stderr, "loopback server: cannot bind to 127.0.0.1\n");
    return false;
  }
  // listen_after_bind() blocks until the server stops, so it needs its own thread. An exception
  // leaving that thread would end the process, so it is caught and printed.
  listener_ = std::thread([this] {
    try {
      server_->listen_after_bind();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "loopback server: %s\n", error.what());
    } catch (...) {
      std::fprintf(stderr, "loopback server: unknown failure\n");
    }
  });
  // The socket already queues connections; waiting for the accept loop keeps stop() simple.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_->is_running()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      std::fprintf(stderr, "loopback server: did not start listening\n");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The flag is set and announced first: a handler waiting in pause_for() would otherwise hold up
// the shutdown for its full duration. A repeated call, such as the destructor's after an explicit
// stop, finds nothing left to join.
void LoopbackServer::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  server_->stop();
  if (listener_.joinable()) listener_.join();
}

// The path is appended as it stands, so it needs its own leading slash.
std::string LoopbackServer::url(std::string_view path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, which the caller can read while further requests are being recorded.
  return requests_;
}

bool LoopbackServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The condition is tested before waiting, so requests that have already arrived count; false
  // means the timeout passed with fewer than count.
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

bool LoopbackServer::pause_for(std::chrono::milliseconds duration) const {
  std::unique_lock lock(mutex_);
  // True means the whole duration passed; false means stop() cut it short or had already been
  // called. Newly recorded requests also wake this wait, but the condition sends it back to sleep.
  return !changed_.wait_for(lock, duration, [&] { return stopping_; });
}

bool LoopbackServer::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

}  // namespace zarn::test
