#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/proxy.hpp"
#include "platform/http/request_body.hpp"

// A request as HttpClient sends it (client.hpp), apart so that the transfer under the client
// reads it without the client.
namespace zarn::platform::http {

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};
using Headers = std::vector<Header>;

// The value of the first header called `name`, compared without regard to ASCII case.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

// Enough to keep the connection busy; a reader slower than the network then gets chunks of about
// this size, in buffers it can reuse.
inline constexpr std::size_t kDefaultBufferLimit = 256 * 1024;

struct Request {
  std::string method = "GET";
  std::string url{};
  Headers headers{};  // sent in order; a repeated name is sent once per entry
  RequestBody body{};
  // Unset means no limit. Zero expires at once.
  std::optional<std::chrono::milliseconds> head_timeout{};   // until status line and headers are in
  std::optional<std::chrono::milliseconds> total_timeout{};  // the whole request, body included
  std::optional<std::chrono::milliseconds> idle_timeout{};   // between body bytes, while reading
  long max_redirects = 0;         // 0: a redirect is returned as it is
  bool accept_compressed = true;  // offer every encoding libcurl decodes; bodies arrive decoded
  std::optional<std::string> ca_file{};  // trust these certificates instead of the system store
  std::optional<ProxySettings> proxy{};  // unset: proxy_from_environment
  // Received bytes held for the reader before the transfer pauses (flow control).
  std::size_t buffer_limit = kDefaultBufferLimit;
  std::stop_token stop{};  // a stop request ends the transfer with Cancelled
};

struct ClientOptions {
  std::optional<std::string> user_agent{};  // a User-Agent header in the request takes precedence
};

}  // namespace zarn::platform::http
