/*
 * Splits URLs into parts, hides their secrets for display and percent-encodes components.
 * parse_url() leaves the syntax to libcurl's URL parser and then applies its own rules on scheme,
 * host and port. Its error texts go through redact_url(), which works on plain text and so needs
 * no successful parse.
 */
#include "platform/http/url.hpp"

#include "platform/http/curl_api.hpp"

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>

namespace zarn::platform::http {
namespace {

using detail::CurlApi;

// Carries the function table, because the handle must be released through the same table that made
// it.
struct UrlHandleDeleter {
  const CurlApi* curl;
  void operator()(CURLU* handle) const { curl->url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

// Gives nullopt when the URL lacks the part, so each caller picks its own default. The string is
// allocated by libcurl and must go back through its free().
std::optional<std::string> get_part(const CurlApi& curl, CURLU* handle, CURLUPart part, unsigned int flags = 0) {
  char* value = nullptr;
  if (curl.url_get(handle, part, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string copy(value);
  curl.free(value);
  return copy;
}

HttpError invalid(std::string_view url, std::string_view why) {
  return HttpError(ErrorKind::InvalidRequest,
                   "invalid URL " + redact_url(url) + ": " + std::string(why));
}

}  // namespace

[[nodiscard]] std::expected<Url, HttpError> parse_url(std::string_view url) {
  auto loaded = detail::curl_api();
  if (!loaded) return std::unexpected(loaded.error());
  const CurlApi& curl = **loaded;
  UrlHandle handle(curl.url(), UrlHandleDeleter{&curl});
  if (!handle) return std::unexpected(HttpError(ErrorKind::Other, "out of memory"));
  const std::string text(url);
  // Checked before c_str() is used: libcurl would stop at the NUL and judge only the text in front
  // of it.
  if (text.find('\0') != std::string::npos) return std::unexpected(invalid(url, "contains a NUL byte"));
  if (const CURLUcode rc = curl.url_set(handle.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK) {
    return std::unexpected(invalid(url, curl.url_strerror(rc)));
  }
  Url parsed;
  parsed.scheme = get_part(curl, handle.get(), CURLUPART_SCHEME).value_or("");
  if (parsed.scheme != "http" && parsed.scheme != "https") {
    return std::unexpected(invalid(url, "only http and https are supported"));
  }
  parsed.host = get_part(curl, handle.get(), CURLUPART_HOST).value_or("");
  if (parsed.host.empty()) return std::unexpected(invalid(url, "no host"));
  const std::string port = get_part(curl, handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("0");
  if (std::from_chars(port.data(), port.data() + port.size(), parsed.port).ec != std::errc()) {
    return std::unexpected(invalid(url, "bad port"));
  }
  parsed.path = get_part(curl, handle.get(), CURLUPART_PATH).value_or("/");
  parsed.query = get_part(curl, handle.get(), CURLUPART_QUERY).value_or("");
  parsed.text = get_part(curl, handle.get(), CURLUPART_URL).value_or(text);
  return parsed;
}

std::string redact_url(std::string_view url) {
  // Done by hand rather than with the parser so that URLs the parser rejects are redacted too.
  const std::size_t query = url.find_first_of("?#");
  std::string_view head = url.substr(0, query);
  const std::size_t scheme_end = head.find("://");
  const std::size_t authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const std::size_t authority_end = std::min(head.find('/', authority), head.size());
  // Searches only up to the first slash, so an '@' in the path stays. The last '@' counts, because
  // a password may hold one itself.
  const std::size_t at = head.substr(0, authority_end).rfind('@');
  if (at == std::string_view::npos || at < authority) return std::string(head);
  std::string out(head.substr(0, authority));
  out.append(head.substr(at + 1));
  return out;
}

// Meant for a single component, not a whole path: '/' is encoded too, as "%2F".
std::string percent_encode(std::string_view component) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(component.size());
  for (const char c : component) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                            byte == '~';
    if (unreserved) {
      out.push_back(c);
    } else {
      out.push_back('%');
      // High half first: a space, 0x20, gives "%20". The unsigned byte keeps both indexes within 0
      // to 15 for bytes above 0x7F.
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}

}  // namespace zarn::platform::http
