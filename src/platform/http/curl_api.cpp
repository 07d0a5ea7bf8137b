#include "platform/http/curl_api.hpp"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace zarn::platform::http::detail {
namespace {

HttpError load_error(const char* reason) {
  return HttpError(ErrorKind::Other, std::string("failed to load libcurl: ") +
                                         (reason != nullptr ? reason : "unknown reason"));
}

template <typename Function>
bool resolve(void* library, const char* name, Function& out) {
  out = reinterpret_cast<Function>(dlsym(library, name));
  return out != nullptr;
}

[[nodiscard]] std::expected<CurlApi, HttpError> load_and_initialise() {
  auto api = load_curl_api(kCurlLibrary);
  if (!api) return api;
  if (const CURLcode code = api->global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    return std::unexpected(HttpError(ErrorKind::Other,
                                     std::string("libcurl initialisation failed: ") + api->easy_strerror(code)));
  }
  return api;
}

}  // namespace

[[nodiscard]] std::expected<CurlApi, HttpError> load_curl_api(const char* library) {
  // Lazy binding: the table is resolved below by name, and binding all of libcurl's dependencies
  // up front would cost every first request for functions it never calls.
  void* handle = dlopen(library, RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) return std::unexpected(load_error(dlerror()));
  CurlApi api;
  // Resolved in order, so that the first missing name is the one reported.
  bool complete = true;
#define ZARN_HTTP_CURL_RESOLVE(name) complete = complete && resolve(handle, "curl_" #name, api.name);
  ZARN_HTTP_CURL_FUNCTIONS(ZARN_HTTP_CURL_RESOLVE)
#undef ZARN_HTTP_CURL_RESOLVE
  if (!complete) {
    HttpError error = load_error(dlerror());
    dlclose(handle);
    return std::unexpected(error);
  }
  return api;
}

[[nodiscard]] std::expected<const CurlApi*, HttpError> curl_api() {
  // curl_global_init is not thread-safe on every build; call_once makes loading and it so.
  static std::once_flag once;
  static std::expected<CurlApi, HttpError> loaded = std::unexpected(load_error("not attempted"));
  std::call_once(once, [] { loaded = load_and_initialise(); });
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace zarn::platform::http::detail
