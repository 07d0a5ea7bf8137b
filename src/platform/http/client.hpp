#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/error.hpp"
#include "platform/http/request.hpp"

namespace zarn::platform::http {

namespace detail {
class Transfer;
}

// Loads libcurl on a thread of its own while the caller goes on, for a caller that knows a
// request will follow: the load then overlaps its other work instead of delaying the first
// request. The first request waits for a load still going; dropping the handle waits for it too,
// so that the program never exits in the middle of it. Loading is still tried once only.
//
//   auto warming = http::preload_http();   // ... work, then the first request
class HttpPreload {
 public:
  HttpPreload();
  HttpPreload(HttpPreload&&) noexcept;
  HttpPreload& operator=(HttpPreload&&) noexcept;
  ~HttpPreload();

 private:
  struct Thread;
  std::unique_ptr<Thread> thread_;
};
[[nodiscard]] HttpPreload preload_http();

// A response whose head has arrived. The body is read with next_chunk() or read_all(). It may be
// moved to another thread and read there, by one thread at a time. Dropping it before the end
// abandons the transfer and closes its connection without waiting.
class Response {
 public:
  struct Body {
    std::string bytes;
    bool truncated = false;  // the body held more than the limit
  };

  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  int status() const;
  const Headers& headers() const;
  std::optional<std::string_view> header(std::string_view name) const { return find_header(headers(), name); }
  const std::string& url() const;  // the final URL, after any redirects followed

  // The next bytes of the body as they arrive; nullopt at its end. Honours the idle and total
  // time-outs and the stop token. After an error every later call gives the same error.
  [[nodiscard]] std::expected<std::optional<std::string>, HttpError> next_chunk();
  // The same in place of what `into` held, whose room the transfer fills next, so that a long
  // body is read into two buffers taking turns; false at its end.
  [[nodiscard]] std::expected<bool, HttpError> next_chunk(std::string& into);

  // Reads the rest of the body up to `limit` bytes. When the body is longer, the first `limit`
  // bytes come back with `truncated` set and the transfer is closed.
  [[nodiscard]] std::expected<Body, HttpError> read_all(std::size_t limit);

 private:
  friend class HttpClient;
  explicit Response(std::unique_ptr<detail::Transfer> transfer);
  std::unique_ptr<detail::Transfer> transfer_;
};

// Sends requests over libcurl, each transfer on the calling thread with its own connection.
// Safe to use from several threads at once.
//
//   HttpClient client;
//   auto response = client.send({.url = "https://example.com/", .head_timeout = 60s});
//   if (!response) return response.error().message();
//   while (auto chunk = response->next_chunk()) { if (!*chunk) break; use(**chunk); }
class HttpClient {
 public:
  explicit HttpClient(ClientOptions options = {});

  // Returns once the response head has arrived (any status), or with the error that prevented it.
  // An invalid method, URL, header name or header value fails with InvalidRequest before anything
  // is sent.
  [[nodiscard]] std::expected<Response, HttpError> send(Request request) const;

 private:
  ClientOptions options_;
};

}  // namespace zarn::platform::http
