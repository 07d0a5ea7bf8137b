#include "platform/http/client.hpp"

#include <algorithm>
#include <utility>

#include "platform/http/transfer.hpp"

namespace zarn::platform::http {
namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
  for (const auto& header : headers) {
    if (equal_ignoring_ascii_case(header.name, name)) return header.value;
  }
  return std::nullopt;
}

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
