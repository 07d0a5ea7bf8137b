#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zarn::platform::http {

// Where a request goes through. An empty `proxy` means a direct connection.
struct ProxySettings {
  std::string proxy{};     // for example "http://proxy.local:3128"
  std::string no_proxy{};  // comma-separated hosts reached directly, in the no_proxy format
};

// Reads one environment variable; the default reads the process environment.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_environment(const char* name);

// The proxy for a request with `scheme` ("http" or "https"), from http_proxy / https_proxy,
// then all_proxy, and no_proxy. Each name is read in lower case first and then in upper case,
// so both spellings work and the lower-case one wins; an empty value counts as unset.
ProxySettings proxy_from_environment(std::string_view scheme, const EnvLookup& env = process_environment);

}  // namespace zarn::platform::http
