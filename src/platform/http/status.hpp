#pragma once

#include <string>
#include <string_view>

namespace zarn::platform::http {

// The standard reason phrase of an HTTP status code, or empty for a code without one.
std::string_view reason_phrase(int status);

// The status in display form: "404 Not Found", or "599 <unknown status code>".
std::string status_text(int status);

}  // namespace zarn::platform::http
