/*
 * Sends the pieces of a write either straight from the caller or through a queue that one
 * background thread empties. With nothing queued, writes up to kDirectBytes and those above
 * kQueuedBytes go out directly; the rest are copied and queued. The mutex guards the queue, its
 * byte count and the first error, and is released during terminal output. One condition variable
 * wakes writers, flush and the thread alike.
 */
#include "platform/terminal/output_queue.hpp"

#include <utility>

#include "platform/terminal/stdout_lock.hpp"

namespace zarn::platform::terminal {
namespace {

constexpr std::size_t kSpareBuffers = 4;
constexpr std::size_t kSpareCapacity = std::size_t{2} << 20;

std::size_t total_size(std::initializer_list<std::string_view> pieces) {
  std::size_t size = 0;
  for (const std::string_view piece : pieces) size += piece.size();
  return size;
}

}  // namespace

std::string joined(std::initializer_list<std::string_view> pieces) {
  std::string bytes;
  bytes.reserve(total_size(pieces));
  for (const std::string_view piece : pieces) bytes.append(piece);
  return bytes;
}

OutputQueue::~OutputQueue() {
  {
    // Set under the mutex, so that run() cannot miss it between testing its condition and going to
    // sleep.
    const std::lock_guard hold(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // run() returns only once the queue is empty, so joining waits for the remaining pieces.
  if (thread_.joinable()) thread_.join();
}

int OutputQueue::write_now(std::initializer_list<std::string_view> pieces) {
  const std::lock_guard hold(stdout_lock());
  for (const std::string_view piece : pieces) {
    if (piece.empty()) continue;
    if (const int error = write_to_terminal(fd_, piece); error != 0) return error;
  }
  return 0;
}

std::string OutputQueue::spare_buffer() {
  if (spare_.empty()) return {};
  std::string buffer = std::move(spare_.back());
  spare_.pop_back();
  return buffer;
}

int OutputQueue::write(std::initializer_list<std::string_view> pieces) {
  const std::size_t size = total_size(pieces);
  if (size == 0) return 0;
  std::unique_lock lock(mutex_);
  if (error_ != 0) return error_;
  // Whatever its size, a write waits while the queue could not take it; a write larger than the
  // queue would be copied whole, so it goes out from here once the queue is empty.
  const bool small = size <= kDirectBytes;
  const bool huge = size > kQueuedBytes;
  // With 3 MiB queued, another 1 MiB just fits, while one byte more waits.
  changed_.wait(lock,
                [&] { return error_ != 0 || queued_bytes_ == 0 || (!huge && queued_bytes_ + size <= kQueuedBytes); });
  if (error_ != 0) return error_;
  if (queued_bytes_ == 0 && (small || huge)) {
    lock.unlock();
    // An everyday update goes in one write, as a terminal far away best takes it.
    if (small && pieces.size() > 1) return write_now({joined(pieces)});
    return write_now(pieces);
  }
  std::string buffer = spare_buffer();
  buffer.clear();
  buffer.reserve(size);
  for (const std::string_view piece : pieces) buffer.append(piece);
  queued_.push_back(std::move(buffer));
  queued_bytes_ += size;
  // The new thread blocks on the mutex until this write lets go of it.
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  changed_.notify_all();
  return 0;
}

int OutputQueue::flush() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return queued_bytes_ == 0 || error_ != 0; });
  return error_;
}

void OutputQueue::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return !queued_.empty() || stopping_; });
    if (queued_.empty()) return;
    // Its bytes stay counted until written, so a small write cannot see an empty queue and
    // overtake it.
    std::string piece = std::move(queued_.front());
    queued_.pop_front();
    lock.unlock();
    const int error = write_now({piece});
    lock.lock();
    queued_bytes_ -= piece.size();
    if (error != 0 && error_ == 0) error_ = error;
    // Pieces queued behind a failure are dropped, and the zero count releases whoever waits.
    if (error_ != 0) {
      queued_.clear();
      queued_bytes_ = 0;
    }
    if (spare_.size() < kSpareBuffers && piece.capacity() <= kSpareCapacity) {
      piece.clear();
      spare_.push_back(std::move(piece));
    }
    changed_.notify_all();
  }
}

}  // namespace zarn::platform::terminal
