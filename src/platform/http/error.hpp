#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarn::platform::http {

enum class ErrorKind { Timeout, Cancelled, Connect, Tls, InvalidRequest, Protocol, Other };

// Which deadline of a request expired.
enum class TimeoutKind { Head, Total, Idle };

std::string_view to_string(TimeoutKind which);

// A failed request or body read. message() is the display text; any URL in it has already gone
// through redact_url, so it is safe to show and to log.
class HttpError {
 public:
  HttpError(ErrorKind kind, std::string message);
  static HttpError timeout(TimeoutKind which, std::string message);

  ErrorKind kind() const { return kind_; }
  // Set exactly when kind() is Timeout.
  std::optional<TimeoutKind> timeout_kind() const { return timeout_; }
  bool is_timeout(TimeoutKind which) const { return timeout_ == which; }
  const std::string& message() const { return message_; }

 private:
  ErrorKind kind_;
  std::optional<TimeoutKind> timeout_;
  std::string message_;
};

}  // namespace zarn::platform::http
