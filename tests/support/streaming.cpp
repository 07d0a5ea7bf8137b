/*
 * Formats server-sent events and builds handlers that send a list of chunks as one response.
 * stream_chunks() only packages its arguments; the sending happens when httplib calls the provider
 * that the handler installed. One provider call walks the whole list.
 */
#include "support/streaming.hpp"

#include <memory>
#include <utility>

namespace zarn::test {

std::string sse_event(std::string_view data, std::string_view event) {
  std::string out;
  if (!event.empty()) out.append("event: ").append(event).append("\n");
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = data.find('\n', start);
    // On the last line `end` is npos, and substr() clamps the count to what is left. "a\nb" gives
    // two data lines; empty data still gives one.
    out.append("data: ").append(data.substr(start, end - start)).append("\n");
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  out.append("\n");
  return out;
}

LoopbackServer::Handler stream_chunks(const LoopbackServer& server, std::vector<std::string> chunks,
                                      StreamOptions options) {
  // The provider runs after the handler has returned, so both lambdas share ownership of the data.
  // `server` is captured by reference and must outlive them.
  auto shared_chunks = std::make_shared<const std::vector<std::string>>(std::move(chunks));
  auto shared_options = std::make_shared<const StreamOptions>(std::move(options));
  return [&server, shared_chunks, shared_options](const httplib::Request&, httplib::Response& res) {
    res.status = shared_options->status;
    res.set_chunked_content_provider(
        shared_options->content_type,
        [&server, shared_chunks, shared_options](std::size_t, httplib::DataSink& sink) {
          const auto& list = *shared_chunks;
          for (std::size_t i = 0; i < list.size(); ++i) {
            if (i > 0 && shared_options->interval.count() > 0 && !server.pause_for(shared_options->interval)) {
              return false;
            }
            if (!sink.is_writable() || server.stopping()) return false;
            if (shared_options->before_chunk) shared_options->before_chunk(i);
            if (!sink.write(list[i].data(), list[i].size())) return false;
          }
          if (shared_options->stall_at_end) {
            server.pause_for(std::chrono::seconds(60));
            // Without done() the closing chunk is never sent, so the client sees a cut-off
            // response.
            return false;
          }
          sink.done();
          return true;
        });
  };
}

}  // namespace zarn::test
