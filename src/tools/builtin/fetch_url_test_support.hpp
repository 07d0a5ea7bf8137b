#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tools/builtin/fetch_url.hpp"

// The steps of fetch_url_host on their own, for tests and the fuzzer; the tool and the
// approval rules go through fetch_url_host and the tool's call.
namespace zarn::tools::builtin {

// The URL a request will use: trimmed, with "http://" or "https://" (any case) made "https://"
// and "https://" put in front of anything else. InvalidArguments when empty or without a host.
[[nodiscard]] std::expected<std::string, ToolError> normalize_fetch_url(std::string_view url);

// The host a URL reaches as the HTTP client reads it (no user information, port or path), in
// the letter case written and without a final dot (domain rules compare without case), or
// nothing for a URL that is not http(s) or that the client would refuse.
std::optional<std::string> url_host(std::string_view url);

}  // namespace zarn::tools::builtin
