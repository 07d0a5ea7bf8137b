#pragma once

// The libcurl side of one request: a multi handle of its own driven on the calling thread with
// curl_multi_poll, so that our deadlines and a stop request take effect at once (a stop wakes the
// poll through curl_multi_wakeup). Used by HttpClient and Response only.

#include <array>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/http/curl_api.hpp"
#include "platform/http/error.hpp"
#include "platform/http/request.hpp"

namespace zarn::platform::http::detail {

class Transfer {
 public:
  using Clock = std::chrono::steady_clock;

  [[nodiscard]] static std::expected<std::unique_ptr<Transfer>, HttpError> start(Request request,
                                                                                const ClientOptions& options);
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer();

  std::optional<HttpError> wait_for_head();
  [[nodiscard]] std::expected<std::optional<std::string>, HttpError> next_chunk();
  // The next bytes in place of what `into` held, whose room the transfer fills next; false at
  // the end of the body.
  [[nodiscard]] std::expected<bool, HttpError> next_chunk(std::string& into);
  // Stops the transfer where it is and frees its connection; later reads see the end.
  void close();

  int status() const { return status_; }
  const Headers& headers() const { return headers_; }
  const std::string& effective_url() const { return effective_url_; }

 private:
  enum class Phase { Head, Body };

  // Runs on the thread that requests the stop, so it carries what it needs.
  struct WakeMulti {
    decltype(&::curl_multi_wakeup) wakeup;
    CURLM* multi;
    void operator()() const noexcept { wakeup(multi); }
  };

  Transfer(const CurlApi& curl, Request request);
  std::optional<HttpError> configure(const ClientOptions& options);
  bool append_header_line(const std::string& line);
  std::optional<HttpError> drive(Phase phase);
  void collect_finished();
  bool phase_done(Phase phase) const;
  std::optional<std::pair<Clock::time_point, TimeoutKind>> next_deadline(Phase phase,
                                                                         Clock::time_point call_start) const;
  HttpError fail(HttpError error);
  HttpError curl_error(CURLcode code) const;
  HttpError timeout_error(TimeoutKind which) const;
  void take_buffer(std::string& into);

  static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
  std::size_t write(std::string_view data);
  void header_line(std::string_view line);

  const CurlApi& curl_;
  Request request_;
  std::string shown_url_;  // redacted, for error texts
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  curl_slist* header_list_ = nullptr;
  bool attached_ = false;
  std::array<char, CURL_ERROR_SIZE> error_buffer_{};
  std::optional<std::stop_callback<WakeMulti>> wake_on_stop_;

  Clock::time_point started_;
  Clock::time_point last_data_;

  int status_ = 0;
  Headers headers_;
  bool head_complete_ = false;
  bool redirect_pending_ = false;  // a redirect head that libcurl may still follow
  std::string effective_url_;

  std::string buffer_;
  bool paused_ = false;
  bool finished_ = false;
  bool closed_ = false;
  CURLcode result_ = CURLE_OK;
  std::optional<HttpError> failure_;
};

}  // namespace zarn::platform::http::detail
