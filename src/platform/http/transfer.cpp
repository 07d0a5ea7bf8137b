/*
 * Carries one HTTP request through libcurl on the caller's thread. start() checks the request and
 * sets up the handles, wait_for_head() drives until the final response head is in, and
 * next_chunk() then drives only when no body bytes are buffered. Inside drive(), libcurl calls
 * back into header_line() and write(), which fill the status, headers and buffer that the loop
 * tests. Deadlines and stop requests are checked on each turn of that loop. The first failure that
 * passes through fail() is kept, closes the transfer and is returned by later reads.
 */
#include "platform/http/transfer.hpp"

#include <algorithm>
#include <utility>

#include "platform/http/url.hpp"

namespace zarn::platform::http::detail {
namespace {

using std::chrono::milliseconds;

// Bounds a poll when no deadline is set; a stop request wakes it earlier anyway.
constexpr int kMaxPollMs = 1000;

// Accepts the characters HTTP allows in methods and header names. Spaces, colons and control
// characters are refused, so a name cannot spill into another part of the request.
bool is_token(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

bool has_line_break_or_nul(std::string_view value) {
  // The length 3 is given because a view built from the bare literal would stop before its NUL.
  return value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Whole seconds print as seconds: 2000 gives "2s", while 1500 gives "1500ms".
std::string format_duration(milliseconds duration) {
  const auto ms = duration.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
  return std::to_string(ms) + "ms";
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// The search resumes behind the inserted text, so the loop ends even when `with` contains `what`,
// as it does when a URL and its shown form are equal.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

// libcurl's error texts rarely quote the URL, but when one does, its secrets must not show.
std::string scrub_url_secrets(std::string text, std::string_view url, std::string_view shown_url) {
  // The whole URL goes first: once a part of it had been cut out, the full text would no longer
  // match.
  replace_all(text, url, shown_url);
  if (const auto query = url.find_first_of("?#"); query != std::string_view::npos) {
    replace_all(text, url.substr(query), "");
  }
  const auto authority = url.find("://");
  if (authority != std::string_view::npos) {
    const auto host_part = url.substr(authority + 3, url.find_first_of("/?#", authority + 3) - authority - 3);
    if (const auto at = host_part.rfind('@'); at != std::string_view::npos) {
      replace_all(text, host_part.substr(0, at + 1), "");
    }
  }
  return text;
}

ErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    // The request's own deadlines do not come through here; drive() reports them with
    // timeout_error(). This code stands for a limit inside libcurl, such as the one on connecting.
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::Connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return ErrorKind::Tls;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return ErrorKind::InvalidRequest;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_PARTIAL_FILE:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_GOT_NOTHING:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP3:
      return ErrorKind::Protocol;
    default:
      return ErrorKind::Other;
  }
}

std::string_view summary_of(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Connect: return "connection failed";
    case ErrorKind::Tls: return "TLS failure";
    case ErrorKind::InvalidRequest: return "invalid request";
    case ErrorKind::Protocol: return "transfer failed";
    default: return "request failed";
  }
}

}  // namespace

[[nodiscard]] std::expected<std::unique_ptr<Transfer>, HttpError> Transfer::start(Request request,
                                                                                  const ClientOptions& options) {
  auto curl = curl_api();
  if (!curl) return std::unexpected(curl.error());
  std::unique_ptr<Transfer> transfer(new Transfer(**curl, std::move(request)));
  // On an error the unique_ptr destroys the half-configured transfer, so the destructor must cope
  // with handles that are still null or not yet attached.
  if (auto error = transfer->configure(options)) return std::unexpected(*error);
  return transfer;
}

// shown_url_ is made from request_.url, not from the moved-from parameter, so request_ must stay
// declared before it.
Transfer::Transfer(const CurlApi& curl, Request request)
    : curl_(curl), request_(std::move(request)), shown_url_(redact_url(request_.url)) {}

Transfer::~Transfer() {
  // First, so that no stop request can touch the multi handle once it is gone.
  wake_on_stop_.reset();
  // libcurl wants the easy handle taken out of the multi handle before either is cleaned up. The
  // header list goes last because the easy handle refers to it without a copy.
  if (attached_) curl_.multi_remove_handle(multi_, easy_);
  if (easy_ != nullptr) curl_.easy_cleanup(easy_);
  if (multi_ != nullptr) curl_.multi_cleanup(multi_);
  curl_.slist_free_all(header_list_);
}

// Returns the error, or nullopt once the transfer is attached and its clocks are running. The
// request is checked before any handle is made.
std::optional<HttpError> Transfer::configure(const ClientOptions& options) {
  auto invalid = [&](std::string why) {
    return HttpError(ErrorKind::InvalidRequest, "invalid request for " + shown_url_ + ": " + why);
  };
  if (!is_token(request_.method)) return invalid("the method is not a valid token");
  auto url = parse_url(request_.url);
  if (!url) return url.error();
  bool has_expect = false;
  bool has_content_type = false;
  for (const auto& header : request_.headers) {
    if (!is_token(header.name)) return invalid("header name \"" + header.name + "\" is not a valid token");
    // The value itself is never shown: it may be a key.
    if (has_line_break_or_nul(header.value)) {
      return invalid("the value of header \"" + header.name + "\" holds a line break or NUL");
    }
    // "Name;" is libcurl's way to send a header with an empty value; "Name:" would remove the
    // header instead.
    if (!append_header_line(header.name + (header.value.empty() ? ";" : ": " + header.value))) {
      return HttpError(ErrorKind::Other, "out of memory");
    }
    if (find_header({header}, "expect")) has_expect = true;
    if (find_header({header}, "content-type")) has_content_type = true;
  }
  // Empty values remove headers libcurl adds on its own: "Expect: 100-continue" would make a
  // large body wait up to a second, and a body would otherwise be declared a form.
  if (!has_expect) append_header_line("Expect:");
  if (!has_content_type) append_header_line("Content-Type:");

  multi_ = curl_.multi_init();
  easy_ = curl_.easy_init();
  if (multi_ == nullptr || easy_ == nullptr) return HttpError(ErrorKind::Other, "out of memory");

  CURLcode rc = CURLE_OK;
  // The first failing option stays in rc and the later ones are skipped, so one check after the
  // last option is enough.
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_.easy_setopt(easy_, option, value);
  };
  set(CURLOPT_URL, request_.url.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_ERRORBUFFER, error_buffer_.data());
  set(CURLOPT_WRITEFUNCTION, &Transfer::on_write);
  set(CURLOPT_WRITEDATA, this);
  set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  set(CURLOPT_HEADERDATA, this);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  // A GET that has a body takes the last branch, since CURLOPT_HTTPGET would send it without one.
  if (request_.method == "GET" && request_.body.empty()) {
    set(CURLOPT_HTTPGET, 1L);
  } else if (request_.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else {
    // The size is passed because a body may contain NUL bytes. libcurl does not copy the body, so
    // request_ must stay unchanged for as long as the transfer runs.
    if (!request_.body.empty() || request_.method == "POST") {
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
      set(CURLOPT_POSTFIELDS, request_.body.data());
    }
    // Replaces only the method word. A PUT with a body is set up as a POST and then renamed; a
    // DELETE without one is a renamed GET.
    if (request_.method != "POST") set(CURLOPT_CUSTOMREQUEST, request_.method.c_str());
  }
  set(CURLOPT_HTTPHEADER, header_list_);
  if (request_.accept_compressed) set(CURLOPT_ACCEPT_ENCODING, "");
  set(CURLOPT_FOLLOWLOCATION, request_.max_redirects > 0 ? 1L : 0L);
  if (request_.max_redirects > 0) set(CURLOPT_MAXREDIRS, request_.max_redirects);
  if (request_.ca_file) set(CURLOPT_CAINFO, request_.ca_file->c_str());
  // Set always, so that libcurl never consults the environment on its own: it would ignore
  // HTTP_PROXY and disagree with proxy_from_environment.
  const ProxySettings proxy = request_.proxy ? *request_.proxy : proxy_from_environment(url->scheme);
  set(CURLOPT_PROXY, proxy.proxy.c_str());
  set(CURLOPT_NOPROXY, proxy.no_proxy.c_str());
  if (options.user_agent) set(CURLOPT_USERAGENT, options.user_agent->c_str());
  if (rc != CURLE_OK) return curl_error(rc);

  // Needs multi_ to exist already. If the stop was requested earlier, the callback runs right
  // here, and drive() sees the request on its first turn.
  wake_on_stop_.emplace(request_.stop, WakeMulti{curl_.multi_wakeup, multi_});
  if (curl_.multi_add_handle(multi_, easy_) != CURLM_OK) return HttpError(ErrorKind::Other, "cannot start the transfer");
  attached_ = true;
  // The total and head deadlines count from here, across redirects; they do not start again for
  // each hop.
  started_ = Clock::now();
  last_data_ = started_;
  return std::nullopt;
}

// On failure slist_append leaves the old list intact, so header_list_ is replaced only on success
// and the destructor can still free it.
bool Transfer::append_header_line(const std::string& line) {
  curl_slist* appended = curl_.slist_append(header_list_, line.c_str());
  if (appended == nullptr) return false;
  header_list_ = appended;
  return true;
}

// Must succeed before status(), headers() and effective_url() describe the answer. Body bytes may
// already be in buffer_ when it returns.
std::optional<HttpError> Transfer::wait_for_head() {
  if (auto error = drive(Phase::Head)) return error;
  // A redirect head that ended the transfer was not followed after all: it is the answer.
  if (!head_complete_ && redirect_pending_ && finished_ && result_ == CURLE_OK) head_complete_ = true;
  if (!head_complete_) {
    if (finished_ && result_ != CURLE_OK) return fail(curl_error(result_));
    return fail(HttpError(ErrorKind::Protocol, "transfer failed for " + shown_url_ + ": the response ended before its head"));
  }
  // A failure after a complete head shows on the first body read, so the status is not lost.
  char* url = nullptr;
  if (curl_.easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) {
    // The string belongs to the easy handle, so it is copied.
    effective_url_ = url;
  } else {
    effective_url_ = request_.url;
  }
  return std::nullopt;
}

[[nodiscard]] std::expected<std::optional<std::string>, HttpError> Transfer::next_chunk() {
  std::string chunk;
  auto more = next_chunk(chunk);
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::nullopt;
  return chunk;
}

// The order of the checks matters. A stored failure comes first, then a stop request, which drops
// even bytes already buffered. Buffered bytes go out before a failed result is reported, so the
// reader gets all that arrived before a connection broke.
[[nodiscard]] std::expected<bool, HttpError> Transfer::next_chunk(std::string& into) {
  if (failure_) return std::unexpected(*failure_);
  if (request_.stop.stop_requested()) return std::unexpected(fail(HttpError(ErrorKind::Cancelled, "request cancelled: " + shown_url_)));
  // A closed transfer must not be driven, because its easy handle is no longer in the multi
  // handle.
  if (buffer_.empty() && !finished_ && !closed_) {
    if (auto error = drive(Phase::Body)) return std::unexpected(*error);
  }
  if (!buffer_.empty()) {
    take_buffer(into);
    return true;
  }
  if (finished_ && result_ != CURLE_OK) return std::unexpected(fail(curl_error(result_)));
  return false;
}

// Clearing attached_ keeps the destructor from removing the handle a second time. Calling this
// again does no harm.
void Transfer::close() {
  if (attached_) curl_.multi_remove_handle(multi_, easy_);
  attached_ = false;
  closed_ = true;
  buffer_.clear();
}

// Runs libcurl until the phase is done or something fails. multi_perform comes before the poll, so
// data that is already waiting is taken without a sleep.
std::optional<HttpError> Transfer::drive(Phase phase) {
  const Clock::time_point call_start = Clock::now();
  for (;;) {
    if (request_.stop.stop_requested()) return fail(HttpError(ErrorKind::Cancelled, "request cancelled: " + shown_url_));
    // Worked out anew on each turn, because bytes received in the last one move the idle deadline.
    const auto deadline = next_deadline(phase, call_start);
    if (deadline && Clock::now() >= deadline->first) return fail(timeout_error(deadline->second));
    int running = 0;
    if (const CURLMcode mc = curl_.multi_perform(multi_, &running); mc != CURLM_OK) {
      return fail(HttpError(ErrorKind::Other, "request failed for " + shown_url_ + ": " + curl_.multi_strerror(mc)));
    }
    collect_finished();
    if (phase_done(phase)) return std::nullopt;
    int wait_ms = kMaxPollMs;
    if (deadline) {
      // Rounded up so that 0.4 ms left waits 1 ms rather than spinning on zero waits. With 1500 ms
      // left the wait is capped at 1000, and a deadline just passed gives 0.
      const auto left = std::chrono::ceil<milliseconds>(deadline->first - Clock::now()).count();
      wait_ms = static_cast<int>(std::clamp<long long>(left, 0, kMaxPollMs));
    }
    if (const CURLMcode mc = curl_.multi_poll(multi_, nullptr, 0, wait_ms, nullptr); mc != CURLM_OK) {
      return fail(HttpError(ErrorKind::Other, "request failed for " + shown_url_ + ": " + curl_.multi_strerror(mc)));
    }
  }
}

// libcurl reports the end of a transfer through this queue, not through the result of
// multi_perform, so it is read after each perform.
void Transfer::collect_finished() {
  int left = 0;
  while (CURLMsg* message = curl_.multi_info_read(multi_, &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) {
      finished_ = true;
      result_ = message->data.result;
    }
  }
}

// A finished transfer ends either phase, whether it succeeded or not; the callers look at result_
// to tell which.
bool Transfer::phase_done(Phase phase) const {
  if (finished_) return true;
  return phase == Phase::Head ? head_complete_ : !buffer_.empty();
}

std::optional<std::pair<Transfer::Clock::time_point, TimeoutKind>> Transfer::next_deadline(
    Phase phase, Clock::time_point call_start) const {
  std::optional<std::pair<Clock::time_point, TimeoutKind>> earliest;
  auto consider = [&](Clock::time_point at, TimeoutKind which) {
    // On a tie the one considered first stays, so the total limit wins over the others. With a
    // total of 5 s and a head limit of 2 s, the head limit is the one reported.
    if (!earliest || at < earliest->first) earliest = {at, which};
  };
  if (request_.total_timeout) consider(started_ + *request_.total_timeout, TimeoutKind::Total);
  if (phase == Phase::Head && request_.head_timeout) consider(started_ + *request_.head_timeout, TimeoutKind::Head);
  // Bytes the reader was not asking for may have waited in the socket: idleness counts from
  // whichever is later, the last byte or the start of this read.
  if (phase == Phase::Body && request_.idle_timeout) {
    // If the last byte came at 2 s, the read starts at 10 s and the limit is 1 s, the deadline is
    // 11 s and not 3 s.
    consider(std::max(last_data_, call_start) + *request_.idle_timeout, TimeoutKind::Idle);
  }
  return earliest;
}

// Stores the error for later reads, detaches the handle and hands the error back, so that callers
// can return it in one step.
HttpError Transfer::fail(HttpError error) {
  failure_ = error;
  close();
  return error;
}

HttpError Transfer::curl_error(CURLcode code) const {
  const ErrorKind kind = kind_of(code);
  // The error buffer has the more specific text but may be empty; the general text for the code
  // then stands in.
  std::string detail = error_buffer_[0] != '\0' ? std::string(error_buffer_.data()) : curl_.easy_strerror(code);
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
  return HttpError(kind, std::string(summary_of(kind)) + " for " + shown_url_ + ": " +
                             scrub_url_secrets(std::move(detail), request_.url, shown_url_));
}

HttpError Transfer::timeout_error(TimeoutKind which) const {
  switch (which) {
    case TimeoutKind::Head:
      return HttpError::timeout(which, "head time-out: no response head within " +
                                           format_duration(*request_.head_timeout) + " from " + shown_url_);
    case TimeoutKind::Total:
      return HttpError::timeout(which, "total time-out: the request took longer than " +
                                           format_duration(*request_.total_timeout) + " at " + shown_url_);
    case TimeoutKind::Idle:
      return HttpError::timeout(which, "idle time-out: no data for " + format_duration(*request_.idle_timeout) +
                                           " while reading the body from " + shown_url_);
  }
  return HttpError::timeout(which, "time-out at " + shown_url_);
}

void Transfer::take_buffer(std::string& into) {
  // Cleared before the swap, or the caller's old bytes would become the start of the next chunk.
  // The swap also gives the caller's allocation to buffer_ for reuse.
  into.clear();
  into.swap(buffer_);
  if (paused_) {
    // Reset before the resume, because write() may run inside that call and pause again; a reset
    // afterwards would lose that pause.
    paused_ = false;
    // May hand the held-back bytes to on_write at once, into the now empty buffer.
    curl_.easy_pause(easy_, CURLPAUSE_CONT);
  }
}

std::size_t Transfer::on_write(char* data, std::size_t size, std::size_t count, void* self) {
  return static_cast<Transfer*>(self)->write(std::string_view(data, size * count));
}

std::size_t Transfer::write(std::string_view data) {
  // The limit is tested before the append, so the buffer may pass it by one delivery: with a limit
  // of 10 and 9 bytes held, 16 more are taken, and the next delivery pauses. An empty buffer takes
  // bytes whatever the limit, since only take_buffer() resumes a pause and it runs only when there
  // is something to take.
  if (!buffer_.empty() && buffer_.size() >= request_.buffer_limit) {
    paused_ = true;
    return CURL_WRITEFUNC_PAUSE;  // libcurl keeps these bytes and hands them again on resume
  }
  if (redirect_pending_) {
    // Body bytes of a redirect response: libcurl did not follow it, so it is the answer.
    redirect_pending_ = false;
    head_complete_ = true;
  }
  buffer_.append(data);
  last_data_ = Clock::now();
  // libcurl treats a count other than the one it offered as a write error and ends the transfer.
  return data.size();
}

std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t count, void* self) {
  static_cast<Transfer*>(self)->header_line(std::string_view(data, size * count));
  return size * count;
}

// Gets one header line per call and builds up status_ and headers_. An empty line ends a head, but
// not always the final one, so the status decides what happens then.
void Transfer::header_line(std::string_view line) {
  if (head_complete_) return;  // trailers
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new head: after a 1xx or a followed redirect, the earlier one is forgotten.
    redirect_pending_ = false;
    headers_.clear();
    status_ = 0;
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      // Reads at most three digits: "HTTP/1.1 404 Not Found" goes 4, 40, 404.
      for (const char c : line.substr(space + 1, 3)) {
        if (c < '0' || c > '9') break;
        status_ = status_ * 10 + (c - '0');
      }
    }
    return;
  }
  if (line.empty()) {
    // An interim head such as 103 is not the answer; head_complete_ stays false and the next
    // status line starts over.
    if (status_ >= 100 && status_ < 200) return;
    // With redirects allowed, a 302 with a Location is held as pending. With max_redirects at 0,
    // or for a 304 without a Location, the head is complete at once.
    if (request_.max_redirects > 0 && status_ >= 300 && status_ < 400 && find_header(headers_, "location")) {
      // libcurl may follow this one; the next status line or body byte tells.
      redirect_pending_ = true;
      return;
    }
    head_complete_ = true;
    return;
  }
  // A line that starts with a blank continues the header before it: "a" followed by "  b" becomes
  // "a b".
  if ((line.front() == ' ' || line.front() == '\t') && !headers_.empty()) {
    headers_.back().value += " ";
    headers_.back().value += trim(line);
    return;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  headers_.push_back({std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1)))});
}

}  // namespace zarn::platform::http::detail
