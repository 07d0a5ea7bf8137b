#include "platform/terminal/output_queue.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <future>
#include <string>

namespace zarn::platform::terminal {
namespace {

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_end = fds[0];
    write_end = fds[1];
  }
  ~Pipe() {
    if (read_end >= 0) ::close(read_end);
    if (write_end >= 0) ::close(write_end);
  }
  void close_read() { ::close(std::exchange(read_end, -1)); }
  void close_write() { ::close(std::exchange(write_end, -1)); }
};

std::string read_all(int fd) {
  std::string all;
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<std::size_t>(n));
  return all;
}

std::string filled(std::size_t size, char first) {
  std::string text(size, first);
  for (std::size_t i = 0; i < size; i += 4093) text[i] = static_cast<char>(first + 1 + i % 7);
  return text;
}

// Writes of megabytes return while nobody reads the terminal yet; everything still arrives in
// the order written, small writes behind large ones and a write larger than the queue included.
TEST(OutputQueue, LargeWritesReturnAtOnceAndAllArrivesInOrder) {
  Pipe pipe;
  std::string expected;
  {
    OutputQueue out(pipe.write_end);
    const std::string big = filled(std::size_t{1} << 20, 'a');
    ASSERT_EQ(out.write({"<start>"}), 0);
    ASSERT_EQ(out.write({big, "|", big}), 0);  // a pipe holds 64 KiB: written here, this would block
    ASSERT_EQ(out.write({"<small>"}), 0);
    expected = "<start>" + big + "|" + big + "<small>";

    auto reader = std::async(std::launch::async, [&] { return read_all(pipe.read_end); });
    const std::string huge = filled(OutputQueue::kQueuedBytes + 1, 'k');
    const std::string middle = filled(std::size_t{3} << 20, 'm');
    ASSERT_EQ(out.write({middle}), 0);
    ASSERT_EQ(out.write({huge}), 0);
    ASSERT_EQ(out.write({"<end>"}), 0);
    expected += middle + huge + "<end>";
    ASSERT_EQ(out.flush(), 0);
    pipe.close_write();
    const std::string got = reader.get();
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
  }
}

// A queued write that fails is told at the next write or flush, and nothing more is written.
TEST(OutputQueue, AFailedQueuedWriteIsToldAfterwards) {
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  Pipe pipe;
  {
    OutputQueue out(pipe.write_end);
    pipe.close_read();
    ASSERT_EQ(out.write({filled(std::size_t{1} << 20, 'a')}), 0);
    EXPECT_EQ(out.flush(), EPIPE);
    EXPECT_EQ(out.write({"more"}), EPIPE);
  }
  OutputQueue direct(pipe.write_end);
  EXPECT_EQ(direct.write({"small"}), EPIPE);
  std::signal(SIGPIPE, previous);
}

}  // namespace
}  // namespace zarn::platform::terminal
