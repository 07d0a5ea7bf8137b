#include "platform/terminal/terminal_reader.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/fs/unique_fd.hpp"
#include "platform/runtime/clock_test_support.hpp"
#include "platform/terminal/terminal_input.hpp"

namespace zarn::platform::terminal {
namespace {

using namespace std::chrono_literals;
using platform::fs::UniqueFd;
using platform::runtime::MonoTime;

struct Pipe {
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
  }
  void send(std::string_view bytes) const { ASSERT_EQ(platform::fs::write_all(write_end.get(), bytes), 0); }
  UniqueFd read_end;
  UniqueFd write_end;
};

// Each read keeps the instant it came, however late it is taken: the gaps between keys are the
// terminal's, not the taker's.
TEST(TerminalReader, StampsEachReadAsItComes) {
  platform::runtime::ManualClock clock;
  const Pipe pipe;
  auto reader = TerminalReader::start(pipe.read_end.get(), clock);
  ASSERT_TRUE(reader.has_value());
  const MonoTime t0 = clock.now_monotonic();
  pipe.send("ab");
  ASSERT_TRUE((*reader)->wait_for(5s));
  // Taken later than it came: the first read still holds its instant.
  std::vector<TerminalReader::Read> first = (*reader)->take().reads;
  clock.advance(80ms);
  pipe.send("c");
  ASSERT_TRUE((*reader)->wait_for(5s));
  clock.advance(1s);
  const TerminalReader::Taken later = (*reader)->take();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].bytes, "ab");
  EXPECT_EQ(first[0].at, t0);
  ASSERT_EQ(later.reads.size(), 1u);
  EXPECT_EQ(later.reads[0].bytes, "c");
  EXPECT_EQ(later.reads[0].at, t0 + 80ms);
  EXPECT_EQ(later.at, t0 + 80ms + 1s);
  EXPECT_FALSE((*reader)->ended());
}

// Another thread can wait for the answers to the fences without taking anything: one cut
// between two reads counts once it is whole, and other sequences and keys count for nothing.
TEST(TerminalReader, CountsTheFencesAnswersItRead) {
  platform::runtime::ManualClock clock;
  const Pipe pipe;
  auto reader = TerminalReader::start(pipe.read_end.get(), clock);
  ASSERT_TRUE(reader.has_value());
  pipe.send("x\x1b[?62;22cy\x1b[?6");
  ASSERT_TRUE((*reader)->wait_for_fences(1, 5s));
  EXPECT_FALSE((*reader)->wait_for_fences(2, 0ms));
  pipe.send("2c\x1b[>0;276;0c\x1b[30;100R");
  ASSERT_TRUE((*reader)->wait_for(5s, 2));
  EXPECT_TRUE((*reader)->wait_for_fences(2, 0ms));
  EXPECT_FALSE((*reader)->wait_for_fences(3, 0ms));
}

TEST(TerminalReader, TellsTheEndOfInputAndStaysReadable) {
  platform::runtime::ManualClock clock;
  Pipe pipe;
  auto reader = TerminalReader::start(pipe.read_end.get(), clock);
  ASSERT_TRUE(reader.has_value());
  pipe.send("last");
  pipe.write_end.reset();
  TerminalInput input;
  input.reader = std::move(*reader);
  // The bytes before the end are all handed out before the end is told.
  std::string got;
  while (input.reader->wait_for(5s) && input.take()) {
    for (const ArrivedEvent& arrived : input.pending) {
      if (const auto* key = std::get_if<KeyEvent>(&arrived.event)) got += static_cast<char>(key->character);
    }
    input.pending.clear();
  }
  EXPECT_EQ(got, "last");
  EXPECT_EQ(input.reader->ended(), 0);
  EXPECT_TRUE(input.reader->wait_for(0s)) << "an ended input stays ready";
  EXPECT_FALSE(input.take());
}

// Nobody taking: the reader stops once its bound waits, and the terminal holds back the rest.
TEST(TerminalReader, HoldsBackWhatNobodyTakesBeyondItsBound) {
  platform::runtime::ManualClock clock;
  const Pipe pipe;
  ASSERT_EQ(::fcntl(pipe.write_end.get(), F_SETFL, O_NONBLOCK), 0);
  auto reader = TerminalReader::start(pipe.read_end.get(), clock);
  ASSERT_TRUE(reader.has_value());
  const std::string block(64 * 1024, 'x');
  std::size_t written = 0;
  const MonoTime give_up = platform::runtime::deadline_after(30s);
  while (std::chrono::steady_clock::now() < give_up) {
    const ssize_t n = ::write(pipe.write_end.get(), block.data(), block.size());
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    ASSERT_EQ(errno, EAGAIN);
    // Full for a while: the reader has stopped taking it.
    pollfd room{pipe.write_end.get(), POLLOUT, 0};
    if (::poll(&room, 1, 300) == 0) break;
  }
  std::size_t taken = 0;
  for (const TerminalReader::Read& read : (*reader)->take().reads) taken += read.bytes.size();
  EXPECT_GE(taken, TerminalReader::kMaxWaiting);
  EXPECT_LE(taken, TerminalReader::kMaxWaiting + block.size());
  EXPECT_LT(written - taken, 2 * 1024 * 1024u) << "the rest waits in the pipe";
}

// A lone Esc is a key of its own when the next byte came later than its time-out, however late
// both are taken; bytes that came together still make one sequence.
TEST(TerminalInput, TimesEscapesByWhenTheBytesCame) {
  platform::runtime::ManualClock clock;
  const Pipe pipe;
  TerminalInput input;
  auto reader = TerminalReader::start(pipe.read_end.get(), clock);
  ASSERT_TRUE(reader.has_value());
  input.reader = std::move(*reader);
  const MonoTime t0 = clock.now_monotonic();
  std::size_t reads = 0;
  for (std::string_view bytes : {"\x1b", "[A", "\x1b[B"}) {
    pipe.send(bytes);
    // Left in the reader, as while the loop is busy; the next write is a read of its own.
    ASSERT_TRUE(input.reader->wait_for(5s, ++reads));
    clock.advance(InputParser::kEscapeTimeout + 10ms);
  }
  clock.advance(1s);
  ASSERT_TRUE(input.take());
  const auto step = InputParser::kEscapeTimeout + 10ms;
  EXPECT_EQ(std::vector<ArrivedEvent>(input.pending.begin(), input.pending.end()),
            (std::vector<ArrivedEvent>{{key_event(Key::Esc), t0 + step},
                                       {char_event('['), t0 + step},
                                       {char_event('A'), t0 + step},
                                       {key_event(Key::Down), t0 + 2 * step}}));
  EXPECT_EQ(input.heard_until(), t0 + step) << "up to the next event still to be handled";
}

}  // namespace
}  // namespace zarn::platform::terminal
