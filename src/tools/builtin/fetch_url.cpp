/*
 * Fetches one page over HTTPS and answers with Markdown, or with the plain text when conversion
 * yields nothing. The argument check, the host lookup for approvals and the fetch itself share
 * normalize, so they agree on which URL and host are meant. FetchUrlTool::run then follows
 * redirects by hand under one deadline, turning http targets into https and stopping when the host
 * changes. HTTP error statuses and refused redirects come back as error responses, while bad
 * arguments, timeouts and transport failures are ToolErrors.
 */
#include "tools/builtin/fetch_url.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/http/client.hpp"
#include "platform/http/status.hpp"
#include "platform/http/url.hpp"
#include "platform/text/code_points.hpp"
#include "platform/text/letter_case.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/whitespace.hpp"
#include "tools/builtin/argument_schema.hpp"
#include "tools/html_markdown.hpp"
#include "tools/result_text.hpp"

namespace zarn::tools::builtin {
namespace {

namespace http = platform::http;
namespace text = platform::text;

constexpr std::size_t kBodyLimit = 1048576;
constexpr std::string_view kTruncationNotice = "\n\n[Content truncated: response exceeded 1MB limit]";
// Covers the whole chain of requests, not each hop.
constexpr std::chrono::seconds kTimeout{30};
constexpr std::string_view kUserAgent = "zarn-cli/0.1.0";
constexpr int kMaxRedirects = 10;
// Small, so that a long body waits in the network rather than in memory past the limit.
constexpr std::size_t kReceiveBuffer = 256 * 1024;

constexpr ArgField kFields[] = {{"url", ArgKind::PathString, true}};
constexpr ArgumentSchema kSchema{kFetchUrl, "FetchUrlArgs", kFields};

// The length test comes first, so a text shorter than the prefix is a plain mismatch.
bool starts_with_no_case(std::string_view text_value, std::string_view prefix) {
  return text_value.size() >= prefix.size() &&
         text::equals_ascii_ignore_case(text_value.substr(0, prefix.size()), prefix);
}

// A URL ready to send: the text shown in results and the client's own reading of it, so that the
// host that is approved and the host that is reached come from one parse.
struct Target {
  std::string shown;
  http::Url parsed;
};

// The host as approvals and rules see it: a final dot names the same host, so it goes; letter case
// stays as written (always-allow keys compare exactly, domain rules compare lower-cased).
std::string host_text(std::string_view host) {
  std::string text_value(host);
  while (text_value.size() > 1 && text_value.back() == '.') text_value.pop_back();
  return text_value;
}

// Two hosts are one when they differ only in letter case or a final dot.
bool same_host(std::string_view a, std::string_view b) {
  return text::to_ascii_lower(host_text(a)) == text::to_ascii_lower(host_text(b));
}

// Accepts http and https in any letter case and needs a host. It does not trim or add a scheme;
// that is left to normalize.
std::optional<http::Url> parse_http_url(std::string_view url) {
  if (!starts_with_no_case(url, "https://") && !starts_with_no_case(url, "http://")) return std::nullopt;
  auto parsed = http::parse_url(url);
  if (!parsed || parsed->host.empty()) return std::nullopt;
  return *std::move(parsed);
}

// Plain HTTP is never used: an http URL is sent as https.
std::string upgraded(std::string_view url) {
  if (starts_with_no_case(url, "http://")) return "https://" + std::string(url.substr(7));
  if (starts_with_no_case(url, "https://")) return "https://" + std::string(url.substr(8));
  return "https://" + std::string(url);
}

// Trims, upgrades to https, then parses the upgraded text, so the string shown and the parsed URL
// describe the same address. The error quotes the upgraded form, not the raw input.
[[nodiscard]] std::expected<Target, ToolError> normalize(std::string_view url) {
  const std::string_view trimmed = text::trim(url);
  if (trimmed.empty()) return std::unexpected(ToolError::invalid_arguments("URL cannot be empty"));
  std::string chosen = upgraded(trimmed);
  auto parsed = parse_http_url(chosen);
  if (!parsed) {
    return std::unexpected(
        ToolError::invalid_arguments(fmt::format("invalid URL: cannot extract host from '{}'", chosen)));
  }
  return Target{std::move(chosen), *std::move(parsed)};
}

// Scheme, user information, host and port of a parsed URL's text: "https://h:1".
std::string_view origin(const http::Url& url) {
  const std::string_view text_value = url.text;
  const std::size_t authority = text_value.find("://");
  if (authority == std::string_view::npos) return text_value;
  return text_value.substr(0, std::min(text_value.find_first_of("/?#", authority + 3), text_value.size()));
}

// The text before the first colon must start with a letter and go on with letters, digits, "+",
// "-" or ".". So "mailto:x" has a scheme, while "/a:b" and "1a:b" do not and are treated as
// relative.
bool has_scheme(std::string_view reference) {
  const std::size_t colon = reference.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = reference[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return false;
  }
  return true;
}

// A Location value made absolute against the URL that answered with it.
std::string resolve_reference(const http::Url& base, std::string_view reference) {
  if (has_scheme(reference)) return std::string(reference);
  if (reference.starts_with("//")) return base.scheme + ":" + std::string(reference);
  const std::string base_origin(origin(base));
  if (reference.starts_with("/")) return base_origin + std::string(reference);
  // These refer to the page itself, so its path and query are kept; the fragment is dropped.
  if (reference.empty() || reference.starts_with("#")) {
    return base_origin + base.path + (base.query.empty() ? "" : "?" + base.query);
  }
  if (reference.starts_with("?")) return base_origin + base.path + std::string(reference);
  const std::string directory = base.path.substr(0, base.path.rfind('/') + 1);
  return base_origin + directory + std::string(reference);
}

// Other 3xx codes, such as 304, are not followed and end as an HTTP status error in run.
bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

ToolResponse error_response(std::string content) { return ToolResponse{std::move(content), {}, true}; }

std::string status_result(int status, std::string_view shown) {
  return fmt::format("HTTP {} when fetching '{}'", http::status_text(status), shown);
}

ToolResponse page_response(const http::Response::Body& body) {
  const std::string decoded = text::decode_lossy(body.bytes);
  // When conversion gives no value, the decoded text is returned as it is.
  std::string content = html_to_markdown(decoded).value_or(decoded);
  if (body.truncated) content += kTruncationNotice;
  // Counted after the truncation notice is appended, so the number includes the notice; it counts
  // characters, not bytes.
  std::string note = fmt::format("{} chars", text::char_count(content));
  content = with_result_note(std::move(content), note);
  return ToolResponse{std::move(content), {}, false};
}

}  // namespace

const ArgumentSchema& fetch_url_schema() { return kSchema; }

// Runs the same decoding and normalisation as run but sends nothing, so a bad URL can be reported
// before any request.
std::optional<ToolError> fetch_url_argument_error(const nlohmann::json& arguments) {
  auto values = decode_with_schema(arguments, kSchema);
  if (!values) return values.error();
  return error_of(normalize(std::get<std::string>((*values)[0])));
}

[[nodiscard]] std::expected<std::string, ToolError> normalize_fetch_url(std::string_view url) {
  auto target = normalize(url);
  if (!target) return std::unexpected(target.error());
  return std::move(target->shown);
}

// Reads the URL as written: "example.com" without a scheme gives nothing here, whereas
// fetch_url_host adds https and returns the host.
std::optional<std::string> url_host(std::string_view url) {
  auto parsed = parse_http_url(url);
  if (!parsed) return std::nullopt;
  return host_text(parsed->host);
}

std::optional<std::string> fetch_url_host(std::string_view url) {
  auto target = normalize(url);
  if (!target) return std::nullopt;
  return host_text(target->parsed.host);
}

ToolOperation FetchUrlTool::call(nlohmann::json arguments, const ToolCallContext& /*context*/) const {
  // The arguments move into the operation, which also holds this, so the tool must stay alive
  // until the operation has run.
  return [this, arguments = std::move(arguments)](std::stop_token stop) { return run(arguments, stop); };
}

ToolResult FetchUrlTool::run(const nlohmann::json& arguments, std::stop_token stop) const {
  auto values = decode_with_schema(arguments, kSchema);
  if (!values) return std::unexpected(values.error());
  auto target = normalize(std::get<std::string>((*values)[0]));
  if (!target) return std::unexpected(target.error());
  // Messages keep naming the URL that was asked for, even after redirects have changed current.
  const std::string& shown = target->shown;

  const http::HttpClient client(http::ClientOptions{.user_agent = std::string(kUserAgent)});
  // Fixed once before the loop, so a chain of slow redirects cannot extend the total time.
  const auto deadline = std::chrono::steady_clock::now() + kTimeout;
  http::Url current = target->parsed;
  // The count is of redirects already followed: 0 for the first request, up to 10 for the last, so
  // at most 11 requests are sent.
  for (int redirects = 0;; ++redirects) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto timed_out = [&] {
      return std::unexpected(ToolError::execution_failed(
          fmt::format("request timed out after {}s: {}", kTimeout.count(), shown)));
    };
    if (left.count() <= 0) return timed_out();
    http::Request request;
    request.url = current.text;
    // Both limits get the time left. If earlier hops took 12 of the 30 seconds, this request has
    // about 18.
    request.head_timeout = left;
    request.total_timeout = left;
    request.ca_file = options_.ca_file;
    request.buffer_limit = kReceiveBuffer;
    request.stop = stop;
    auto response = client.send(std::move(request));
    if (!response) {
      if (response.error().kind() == http::ErrorKind::Timeout) return timed_out();
      return std::unexpected(ToolError::execution_failed(
          fmt::format("failed to fetch '{}': {}", shown, response.error().message())));
    }
    const int status = response->status();
    const auto location = response->header("location");
    // A redirect status without a Location header has nowhere to go and falls through to the
    // status error below.
    if (is_redirect(status) && location) {
      // Resolved against the current hop rather than the first URL, then upgraded, so a redirect
      // to http is also sent as https.
      const std::string next = upgraded(resolve_reference(current, text::trim(*location)));
      auto parsed = parse_http_url(next);
      if (!parsed) return error_response(status_result(status, shown));
      // Another host needs its own approval, which only a new call asks for.
      if (!same_host(parsed->host, current.host)) {
        return error_response(fmt::format(
            "{}: redirected to '{}' on another host; call fetch_url with that URL to follow it",
            status_result(status, shown), next));
      }
      // Checked before following: after 10 redirects an eleventh fails, while a normal page at
      // that point is still returned.
      if (redirects == kMaxRedirects) {
        return std::unexpected(ToolError::execution_failed(
            fmt::format("failed to fetch '{}': more than {} redirects", shown, kMaxRedirects)));
      }
      current = *std::move(parsed);
      continue;
    }
    if (status < 200 || status > 299) return error_response(status_result(status, shown));
    // The limit caps what is kept of the body; a longer page is still answered, with the
    // truncation notice added in page_response.
    auto body = response->read_all(kBodyLimit);
    if (!body) {
      return std::unexpected(
          ToolError::execution_failed(fmt::format("failed to read response body: {}", body.error().message())));
    }
    return page_response(*body);
  }
}

}  // namespace zarn::tools::builtin
