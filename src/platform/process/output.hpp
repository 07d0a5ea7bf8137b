#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace zarn::platform::process {

enum class Stream { out, err };

// How the bytes of a line become its text.
enum class Decoding {
  lossy,  // invalid UTF-8 becomes U+FFFD, one per maximal invalid subpart
  raw,    // bytes as read, for callers that judge validity themselves
};

// Called on the child's reader thread for every line as it completes, and for the unterminated
// tail at the end. Must not block for long: while it runs, neither pipe is drained. An
// exception it throws is dropped and reading goes on.
using LineHandler = std::function<void(Stream stream, std::string line)>;

// The first bytes of one stream. The text is the delivered lines in stream order, each
// followed by the line feed it had (a carriage return before a line feed is dropped).
struct CollectedOutput {
  std::string text{};
  bool truncated = false;  // more arrived than was kept; the pipe was still read to its end
};

struct OutputOptions {
  LineHandler on_line{};
  std::size_t keep_bytes = 0;              // per stream
  std::size_t max_line_bytes = 64 * 1024;  // longer lines arrive in several pieces
  // Without on_line: the bytes of lines waiting for read_line, beyond which reading waits for room
  // (and a child that writes faster than it is read waits on its full pipe). A longer line waits
  // alone.
  std::size_t max_queued_bytes = 1024 * 1024;
  Decoding decoding = Decoding::lossy;
};

}  // namespace zarn::platform::process
