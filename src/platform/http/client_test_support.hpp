#pragma once

// Shared by the client tests: a loopback server and requests that bypass any proxy the
// environment names, so that they reach 127.0.0.1 directly.

#include <string>

#include "platform/http/client.hpp"
#include "support/loopback_server.hpp"

namespace zarn::platform::http::testing {

inline Request direct(std::string url) {
  Request request;
  request.url = std::move(url);
  request.proxy = ProxySettings{};
  return request;
}

}  // namespace zarn::platform::http::testing
