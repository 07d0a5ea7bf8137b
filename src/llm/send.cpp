/*
 * Posts a provider request and repeats it until there is a 2xx response, a final failure or a
 * stop. send_with_retry loops over send_attempt, which builds and sends the request and handles a
 * head time-out by itself; other transport errors end the loop. For a status outside 2xx,
 * plan_retry checks the RetryCounters against the RetryConfig and returns either a wait or
 * nothing. A planned retry is logged, reported and slept through before the next round, and
 * without one failure reads the body into an LlmError.
 */
#include "llm/send.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/http/status.hpp"
#include "platform/http/url.hpp"
#include "platform/json/json.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"

namespace zarn::llm {
namespace {

namespace http = platform::http;
namespace log = platform::log;
using std::chrono::nanoseconds;

constexpr std::string_view kLogTarget = "zarn_llm::common";
// Keeps absurd settings from overflowing the duration types; such waits are cut short by `stop`.
constexpr double kLongestDelaySecs = 1e9;
// As milliseconds this is 1e15, well inside a 64-bit count.
constexpr std::uint64_t kLongestTimeoutSecs = 1'000'000'000'000;
constexpr std::chrono::seconds kMinIdleTimeout{300};

struct Unit {
  std::int64_t nanos;
  std::string_view suffix;
  int digits;  // decimals that are still whole nanoseconds
};

// Tries the units from large to small, so 1'500 ns gives µs and 999 ns falls through to ns.
// Callers deal with zero and negative durations first.
Unit unit_for(nanoseconds duration) {
  static constexpr Unit kUnits[] = {{1'000'000'000, "s", 9}, {1'000'000, "ms", 6}, {1'000, "µs", 3}};
  for (const auto& unit : kUnits) {
    if (duration.count() >= unit.nanos) return unit;
  }
  return {1, "ns", 0};
}

// Seconds as whole nanoseconds. The negated test also sends NaN to zero, and the cap keeps the
// product at 1e18, below the 64-bit limit of about 9.2e18. Adding 0.5 makes the truncating cast
// round to nearest.
nanoseconds delay_of(double secs) {
  if (!(secs > 0)) return nanoseconds{0};
  return nanoseconds{static_cast<std::int64_t>(std::min(secs, kLongestDelaySecs) * 1e9 + 0.5)};  // positive
}

std::chrono::milliseconds head_timeout_of(const config::RetryConfig& retry) {
  return std::chrono::seconds{std::min(retry.request_timeout_secs, kLongestTimeoutSecs)};
}

// Called afresh for each send. A QueryKey is already in the URL by the time the headers are built,
// so it has no branch among them.
http::Request build_attempt(const SendRequest& request) {
  http::Request attempt;
  attempt.method = "POST";
  attempt.url = url_with_query_key(request.url, request.auth);
  if (const auto* key = std::get_if<ApiKeyHeader>(&request.auth)) {
    attempt.headers.push_back({key->name, key->value});
  } else if (const auto* token = std::get_if<BearerToken>(&request.auth)) {
    attempt.headers.push_back({"Authorization", "Bearer " + token->token});
  }
  attempt.headers.insert(attempt.headers.end(), request.headers.begin(), request.headers.end());
  // Must follow the insertion of the caller's headers: a Content-Type given there replaces the
  // default instead of being sent beside it.
  if (!http::find_header(attempt.headers, "Content-Type")) {
    attempt.headers.push_back({"Content-Type", "application/json"});
  }
  attempt.body = request.body;
  attempt.head_timeout = head_timeout_of(request.retry);
  // Reads head_timeout, so that has to be set first. A 60 s setting gives 60 s for the head and
  // 300 s between bytes; 600 s gives 600 s for both.
  attempt.idle_timeout = std::max<std::chrono::milliseconds>(*attempt.head_timeout, kMinIdleTimeout);
  attempt.ca_file = request.ca_file;
  attempt.stop = request.stop;
  return attempt;
}

void report(const SendRequest& request, RetryStatus status) {
  if (request.on_status) request.on_status(status);
}

// One attempt plus its single immediate retry after a head time-out.
[[nodiscard]] std::expected<http::Response, LlmError> send_attempt(const SendRequest& request) {
  auto response = request.client.send(build_attempt(request));
  if (response) return std::move(*response);
  // Any HTTP status, 500 included, has returned above as a response. Here only a head time-out
  // goes on to a second send.
  if (!response.error().is_timeout(http::TimeoutKind::Head)) return std::unexpected(LlmError::network(response.error()));

  log::warn(kLogTarget, fmt::format("{} request timed out after {}, retrying once", request.label,
                                    format_duration(head_timeout_of(request.retry))));
  report(request, {.reason = "timeout", .delay_secs = 0.0, .attempt = 1, .max_attempts = 1});
  // The second send has a full head time-out of its own, so a 60 s setting can take 120 s to fail.
  // RetryCounters are not touched.
  response = request.client.send(build_attempt(request));
  if (response) return std::move(*response);
  if (response.error().is_timeout(http::TimeoutKind::Head)) {
    return std::unexpected(LlmError::api("request timed out after retry"));
  }
  return std::unexpected(LlmError::network(response.error()));
}

struct ErrorBody {
  std::string status;
  std::string body{};
  // Tells a body that could not be read from one that is empty.
  bool read = false;
};

ErrorBody read_error_body(http::Response& response) {
  ErrorBody error{.status = http::status_text(response.status()), .body = {}, .read = false};
  auto body = response.read_all(kErrorBodyLimit);
  if (!body) return error;
  error.body = platform::text::decode_lossy(body->bytes);
  error.read = true;
  return error;
}

// Checks the type at each level, since an error body can have any shape. {"error":{"message":7}}
// has no string message, so the whole body follows the status; an unread body leaves the status
// alone.
std::string api_error_text(const ErrorBody& error) {
  if (!error.read) return error.status;
  if (auto document = platform::json::parse_json(error.body); document && document->is_object()) {
    const auto found = document->find("error");
    if (found != document->end() && found->is_object()) {
      const auto message = found->find("message");
      if (message != found->end() && message->is_string()) {
        return error.status + ": " + message->get<std::string>();
      }
    }
  }
  return error.status + ": " + error.body;
}

}  // namespace

std::string read_api_error(http::Response& response, std::string* body) {
  ErrorBody error = read_error_body(response);
  std::string text = api_error_text(error);
  // Moved out last, because api_error_text still reads it.
  if (body != nullptr) *body = std::move(error.body);
  return text;
}

namespace {

struct RetryCounters {
  std::uint32_t rate_limit = 0;
  std::uint32_t server_error = 0;
};

// `status` keeps the configured seconds as they are, while `delay` is the capped value that is
// slept.
struct PlannedRetry {
  RetryStatus status;
  nanoseconds delay;
  std::string log_line;
};

// Counts the retry when `status` earns one.
std::optional<PlannedRetry> plan_retry(const SendRequest& request, int status, RetryCounters& counters) {
  const auto& retry = request.retry;
  if (status == 429 && counters.rate_limit < retry.max_retries_rate_limit) {
    double delay_secs = retry.backoff_base_secs;
    // Runs once per earlier rate-limit retry, so base 2 and multiplier 3 give 2, 6 and 18 s. The
    // counter goes up afterwards, which leaves the first wait at the base and makes the reported
    // attempt start at 1.
    for (std::uint32_t i = 0; i < counters.rate_limit; ++i) delay_secs *= retry.backoff_multiplier;
    ++counters.rate_limit;
    const auto delay = delay_of(delay_secs);
    return PlannedRetry{
        .status = {.reason = "rate limit (429)",
                   .delay_secs = delay_secs,
                   .attempt = counters.rate_limit,
                   .max_attempts = retry.max_retries_rate_limit},
        .delay = delay,
        .log_line = fmt::format("{} 429 rate limit, retry {}/{} after {}", request.label, counters.rate_limit,
                                retry.max_retries_rate_limit, format_duration_one_decimal(delay))};
  }
  // Server errors wait a fixed interval and spend their own budget; 429s do not reduce it.
  if (status >= 500 && status <= 599 && counters.server_error < retry.max_retries_server_error) {
    ++counters.server_error;
    const auto delay = delay_of(retry.server_error_interval_secs);
    const auto status_text = http::status_text(status);
    return PlannedRetry{
        .status = {.reason = fmt::format("server error ({})", status_text),
                   .delay_secs = retry.server_error_interval_secs,
                   .attempt = counters.server_error,
                   .max_attempts = retry.max_retries_server_error},
        .delay = delay,
        .log_line = fmt::format("{} {} server error, retry {}/{} after {}", request.label, status_text,
                                counters.server_error, retry.max_retries_server_error,
                                format_duration_one_decimal(delay))};
  }
  return std::nullopt;
}

LlmError failure(const SendRequest& request, http::Response& response) {
  std::string body;
  const std::string text = read_api_error(response, &body);
  // A server may echo the key back in its error body.
  log::debug(kLogTarget, fmt::format("{} request failed", request.label),
             {{"status", http::status_text(response.status())}, {"body", mask_secret(body, secret_of(request.auth))}});
  const int status = response.status();
  if (status == 401 || status == 403) return LlmError::auth(text);
  return LlmError::api(text);
}

// False means that `stop` ended the wait, and the caller then gives up.
bool sleep_before_retry(const SendRequest& request, nanoseconds delay) {
  const auto& clock = request.clock ? *request.clock : platform::runtime::system_clock();
  return platform::runtime::sleep_for(clock, delay, request.stop);
}

LlmError cancelled() { return LlmError::network(http::HttpError(http::ErrorKind::Cancelled, "request cancelled")); }

}  // namespace

// Ends because each further round spends one of two budgets. With 3 rate-limit and 2 server-error
// retries there are at most 6 rounds, each of one or two sends.
[[nodiscard]] std::expected<http::Response, LlmError> send_with_retry(const SendRequest& request) {
  RetryCounters counters;
  for (;;) {
    // Outlives the block below, which destroys the response.
    std::optional<PlannedRetry> retry;
    {
      auto response = send_attempt(request);
      if (!response) return response;
      const int status = response->status();
      if (status >= 200 && status <= 299) return response;
      retry = plan_retry(request, status, counters);
      if (!retry) return std::unexpected(failure(request, *response));
    }  // the failed attempt's connection closes before the wait
    log::warn(kLogTarget, retry->log_line);
    report(request, retry->status);
    if (!sleep_before_retry(request, retry->delay)) return std::unexpected(cancelled());
  }
}

std::string format_duration(nanoseconds duration) {
  if (duration.count() <= 0) return "0ns";
  const auto unit = unit_for(duration);
  const auto whole = duration.count() / unit.nanos;
  auto fraction = duration.count() % unit.nanos;
  if (fraction == 0) return fmt::format("{}{}", whole, unit.suffix);
  // Zero padding keeps the place value: 1'001'000 ns is 1 ms and 1'000 ns, padded to "001000" and
  // trimmed to "1.001ms". The fraction is not zero here, so a digit always remains.
  auto digits = fmt::format("{:0{}}", fraction, unit.digits);
  digits.erase(digits.find_last_not_of('0') + 1);
  return fmt::format("{}.{}{}", whole, digits, unit.suffix);
}

std::string format_duration_one_decimal(nanoseconds duration) {
  if (duration.count() <= 0) return "0.0ns";
  const auto unit = unit_for(duration);
  auto whole = duration.count() / unit.nanos;
  // Integer arithmetic throughout. For 1'250 ms the remainder times ten is 2.5e9, giving tenth 2
  // and a rest of exactly half, which rounds up to "1.3s".
  const auto tenths_scaled = duration.count() % unit.nanos * 10;
  auto tenth = tenths_scaled / unit.nanos;
  if (tenths_scaled % unit.nanos * 2 >= unit.nanos) ++tenth;  // round half up
  if (tenth == 10) {
    ++whole;
    tenth = 0;
  }
  return fmt::format("{}.{}{}", whole, tenth, unit.suffix);
}

std::string url_with_query_key(std::string_view url, const Authentication& auth) {
  const auto* key = std::get_if<QueryKey>(&auth);
  if (!key) return std::string(url);
  // A fragment would swallow what follows it, so the key goes before one.
  const auto fragment = url.find('#');
  const auto before = url.substr(0, fragment);
  std::string out(before);
  // Looks only before the fragment, as a '?' after '#' starts no query. A URL already ending in
  // '?' or '&' needs no separator.
  if (before.find('?') == std::string_view::npos) {
    out += '?';
  } else if (!before.ends_with('?') && !before.ends_with('&')) {
    out += '&';
  }
  out += platform::http::percent_encode(key->name);
  out += '=';
  out += platform::http::percent_encode(key->value);
  if (fragment != std::string_view::npos) out += url.substr(fragment);
  return out;
}

// The view points into `auth` and is valid only as long as that is. The last line throws for any
// alternative not handled above it, so a new one needs its own branch.
std::string_view secret_of(const Authentication& auth) {
  if (const auto* key = std::get_if<ApiKeyHeader>(&auth)) return key->value;
  if (const auto* key = std::get_if<QueryKey>(&auth)) return key->value;
  return std::get<BearerToken>(auth).token;
}

}  // namespace zarn::llm
