#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/http/error.hpp"

namespace zarn::platform::http {

// A URL as libcurl reads it, which is the reading that decides which server a request reaches:
//
//   auto url = parse_url("https://user@Example.com:8443/a?b=1");
//   url->host == "Example.com"; url->port == 8443;
//   client.send({.url = url->text});   // the request goes where `url` says
struct Url {
  std::string scheme;  // lower case
  std::string host;    // as written (case kept); an IPv6 address keeps its brackets
  std::uint16_t port = 0;  // the explicit port, else the scheme's default
  std::string path;    // normalised, at least "/"
  std::string query;   // without the '?', empty when there is none
  std::string text;    // the normalised URL; sending it reaches the same host, port and path
};

// Parses an absolute http or https URL. Failures are InvalidRequest; their text shows the URL
// only in redacted form.
[[nodiscard]] std::expected<Url, HttpError> parse_url(std::string_view url);

// The URL without user information, query and fragment, for error texts and logs: API keys
// travel in queries and credentials in user information.
std::string redact_url(std::string_view url);

// Percent-encodes everything but the RFC 3986 unreserved characters (A-Z a-z 0-9 - . _ ~), so the
// result is safe as one path segment or one query name or value.
std::string percent_encode(std::string_view component);

}  // namespace zarn::platform::http
