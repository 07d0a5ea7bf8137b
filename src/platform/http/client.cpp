#include "platform/http/client.hpp"

#include <system_error>
#include <utility>

#include "platform/http/curl_api.hpp"
#include "platform/http/transfer.hpp"
#include "platform/runtime/thread_here.hpp"

namespace zarn::platform::http {

// Started where the caller runs: the load is the longest step of a one-shot's start.
struct HttpPreload::Thread {
  runtime::ThreadHere loader{[] { (void)detail::curl_api(); }};
};

HttpPreload::HttpPreload() {
  // Without a thread the first request loads it, as it would have anyway.
  try {
    thread_ = std::make_unique<Thread>();
  } catch (const std::system_error&) {
  }
}
HttpPreload::HttpPreload(HttpPreload&&) noexcept = default;
HttpPreload& HttpPreload::operator=(HttpPreload&&) noexcept = default;
HttpPreload::~HttpPreload() = default;

HttpPreload preload_http() { return HttpPreload(); }

Response::Response(std::unique_ptr<detail::Transfer> transfer) : transfer_(std::move(transfer)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

int Response::status() const { return transfer_->status(); }
const Headers& Response::headers() const { return transfer_->headers(); }
const std::string& Response::url() const { return transfer_->effective_url(); }

[[nodiscard]] std::expected<std::optional<std::string>, HttpError> Response::next_chunk() { return transfer_->next_chunk(); }
[[nodiscard]] std::expected<bool, HttpError> Response::next_chunk(std::string& into) { return transfer_->next_chunk(into); }

[[nodiscard]] std::expected<Response::Body, HttpError> Response::read_all(std::size_t limit) {
  Body body;
  for (;;) {
    auto chunk = transfer_->next_chunk();
    if (!chunk) return std::unexpected(chunk.error());
    if (!*chunk) return body;
    const std::size_t room = limit - body.bytes.size();
    if ((*chunk)->size() > room) {
      body.bytes.append(**chunk, 0, room);
      body.truncated = true;
      transfer_->close();
      return body;
    }
    body.bytes.append(**chunk);
  }
}

// libcurl is loaded by the first transfer (or URL parse), not here: building the agents' clients
// at start-up must not pay for mapping it.
HttpClient::HttpClient(ClientOptions options) : options_(std::move(options)) {}

[[nodiscard]] std::expected<Response, HttpError> HttpClient::send(Request request) const {
  auto transfer = detail::Transfer::start(std::move(request), options_);
  if (!transfer) return std::unexpected(transfer.error());
  if (auto error = (*transfer)->wait_for_head()) return std::unexpected(*error);
  return Response(std::move(*transfer));
}

}  // namespace zarn::platform::http
