#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/loopback_server.hpp"

namespace zarn::test {

// One server-sent event: an "event:" line when `event` is not empty, a "data:" line per line of
// `data`, then the blank line that ends it.
std::string sse_event(std::string_view data, std::string_view event = {});

struct StreamOptions {
  std::chrono::milliseconds interval{0};  // between two chunks
  // httplib compresses text types other than event streams when the client accepts it, and a
  // compressor holds small chunks back: use a non-text type for other incremental streams.
  std::string content_type = "text/event-stream";
  int status = 200;
  // Runs on the server thread just before chunk i is written; may wait (boundedly) for the test.
  std::function<void(std::size_t index)> before_chunk{};
  // After the last chunk, keep the response open without a byte until the server stops.
  bool stall_at_end = false;
};

// A handler writing `chunks` as a chunked response, one every `interval`. It stops writing when the
// client goes away or the server stops.
LoopbackServer::Handler stream_chunks(const LoopbackServer& server, std::vector<std::string> chunks,
                                      StreamOptions options = {});

}  // namespace zarn::test
