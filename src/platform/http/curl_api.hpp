#pragma once

// libcurl is opened with dlopen on first use instead of being linked: mapping it and its
// dependencies costs every start, also of commands that never touch the network. Only this
// module calls it, through the table below.
//
//   auto curl = detail::curl_api();
//   if (!curl) return std::unexpected(curl.error());
//   CURL* easy = (*curl)->easy_init();

#include <curl/curl.h>

#include <expected>

#include "platform/http/error.hpp"

namespace zarn::platform::http::detail {

inline constexpr const char* kCurlLibrary = "libcurl.so.4";

// Every libcurl function the module uses, by its name without the "curl_" prefix.
#define ZARN_HTTP_CURL_FUNCTIONS(X)                                                              \
  X(global_init)                                                                               \
  X(free)                                                                                      \
  X(easy_init) X(easy_cleanup) X(easy_setopt) X(easy_getinfo) X(easy_pause) X(easy_strerror)     \
  X(multi_init) X(multi_cleanup) X(multi_add_handle) X(multi_remove_handle) X(multi_perform)     \
  X(multi_poll) X(multi_wakeup) X(multi_info_read) X(multi_strerror)                             \
  X(slist_append) X(slist_free_all)                                                            \
  X(url) X(url_cleanup) X(url_set) X(url_get) X(url_strerror)

struct CurlApi {
#define ZARN_HTTP_CURL_MEMBER(name) decltype(&::curl_##name) name = nullptr;
  ZARN_HTTP_CURL_FUNCTIONS(ZARN_HTTP_CURL_MEMBER)
#undef ZARN_HTTP_CURL_MEMBER
};

// The process-wide table: kCurlLibrary loaded and globally initialised once, on the first call
// from any thread. When that failed, every call returns the same error.
[[nodiscard]] std::expected<const CurlApi*, HttpError> curl_api();

// Opens `library` and resolves the whole table, without caching or global initialisation.
// Failures read "failed to load libcurl: <reason>"; a library loaded successfully stays loaded.
[[nodiscard]] std::expected<CurlApi, HttpError> load_curl_api(const char* library);

}  // namespace zarn::platform::http::detail
