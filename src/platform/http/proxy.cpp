/*
 * Chooses proxy settings by asking an injected lookup for variables in order of precedence, with
 * empty strings standing for settings not found.
 */
#include "platform/http/proxy.hpp"

#include <cstdlib>

namespace zarn::platform::http {
namespace {

std::optional<std::string> first_set(const EnvLookup& env, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    // An empty value moves on to the next name, so http_proxy="" does not hide HTTP_PROXY.
    if (auto value = env(name); value && !value->empty()) return value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> process_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

ProxySettings proxy_from_environment(std::string_view scheme, const EnvLookup& env) {
  ProxySettings settings;
  const auto specific = scheme == "https" ? first_set(env, {"https_proxy", "HTTPS_PROXY"})
                                          : first_set(env, {"http_proxy", "HTTP_PROXY"});
  // Either spelling of the scheme's own variable beats both spellings of all_proxy.
  settings.proxy = specific ? *specific : first_set(env, {"all_proxy", "ALL_PROXY"}).value_or("");
  settings.no_proxy = first_set(env, {"no_proxy", "NO_PROXY"}).value_or("");
  return settings;
}

}  // namespace zarn::platform::http
