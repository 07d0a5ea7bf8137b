#include "platform/terminal/output_queue.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <future>
#include <string>
#include <thread>

#include "platform/terminal/stdout_lock.hpp"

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

// While nobody reads, writes wait once the queue is full, small ones behind a large one too: what
// the queue holds (given to it, not yet in the pipe) never passes its bound, and once reading
// starts everything arrives.
TEST(OutputQueue, HoldsNoMoreThanItsBoundWhileNobodyReads) {
  Pipe pipe;
  const std::string big = filled(std::size_t{1} << 20, 'a');
  const std::string small = filled(std::size_t{1} << 10, 's');
  constexpr std::size_t kSmallWrites = 8192;  // twice the bound
  const std::size_t total = big.size() + kSmallWrites * small.size();
  OutputQueue out(pipe.write_end);
  std::atomic<std::size_t> given{0};
  auto writer = std::async(std::launch::async, [&] {
    if (const int error = out.write({big}); error != 0) return error;
    given += big.size();
    for (std::size_t i = 0; i < kSmallWrites; ++i) {
      if (const int error = out.write({small}); error != 0) return error;
      given += small.size();
    }
    return out.flush();
  });
  // Until the writer is held up (or done, as it would be without a bound).
  for (std::size_t seen = 0;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::size_t now = given.load();
    if (now == seen || now == total) break;
    seen = now;
  }
  int in_pipe = 0;
  ASSERT_EQ(::ioctl(pipe.read_end, FIONREAD, &in_pipe), 0);
  EXPECT_LE(given.load() - static_cast<std::size_t>(in_pipe), OutputQueue::kQueuedBytes);
  EXPECT_LT(given.load(), total);

  std::string got;
  char buffer[65536];
  while (got.size() < total) {
    const ssize_t n = ::read(pipe.read_end, buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    got.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(writer.get(), 0);
  std::string expected = big;
  for (std::size_t i = 0; i < kSmallWrites; ++i) expected += small;
  EXPECT_TRUE(got == expected);
}

// Once the terminal's writes are stopped (its restore is on its way), a write blocked on it
// returns at once and nothing more of it, or of what is queued behind it, goes out.
TEST(OutputQueue, WritesNothingMoreOnceStopped) {
  Pipe pipe;
  OutputQueue out(pipe.write_end);
  ASSERT_EQ(out.write({filled(std::size_t{1} << 20, 'a')}), 0);
  ASSERT_EQ(out.write({filled(std::size_t{1} << 20, 'b')}), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the pipe is full, the write blocked
  int in_pipe = 0;
  ASSERT_EQ(::ioctl(pipe.read_end, FIONREAD, &in_pipe), 0);
  stop_terminal_writes();
  EXPECT_EQ(out.flush(), ECANCELED);
  EXPECT_EQ(out.write({"more"}), ECANCELED);
  resume_terminal_writes();
  pipe.close_write();
  EXPECT_EQ(read_all(pipe.read_end).size(), static_cast<std::size_t>(in_pipe));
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
