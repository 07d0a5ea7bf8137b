#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/runtime/clock.hpp"
#include "platform/terminal/input_parser.hpp"
#include "platform/terminal/keys.hpp"
#include "platform/terminal/terminal_reader.hpp"

namespace zarn::platform::terminal {

// An event and the instant the terminal delivered the read that completed it.
struct ArrivedEvent {
  InputEvent event;
  platform::runtime::MonoTime at;
  // For an answer of the terminal's: how many fences had been answered before it came, which
  // tells the question it answers.
  std::uint64_t round = 0;
  bool operator==(const ArrivedEvent&) const = default;
};

// The reading side of a terminal, shared by whoever reads it (a cursor query, the session's
// loop): the parser keeps a sequence cut between two reads, and `pending` holds events read but
// not yet handled, each with its arrival, in order.
//
//   input.reader = std::move(*TerminalReader::start(fd, clock));
//   poll(input.reader->fd() ...); input.take();
//   while (!input.pending.empty()) handle(input.pending.front()), input.pending.pop_front();
struct TerminalInput {
  InputParser parser;
  std::deque<ArrivedEvent> pending;
  std::unique_ptr<TerminalReader> reader;
  // Questions to the terminal end with a fence whose answer comes after theirs (see
  // cursor_query.hpp): the fences sent and the answers to them read so far.
  // The two the taker's thread changes are read by the one stopping the program (held_terminal.hpp).
  std::atomic<std::uint64_t> fences_asked{0};
  std::uint64_t fences_heard = 0;
  // False once the terminal has shown that it does not answer the fence.
  std::atomic<bool> fences_answered{true};
  // Questions sent at the start of updates and never waited for, each fenced by a round of its
  // own: the cursor positions answered in such a round are kept here, in order, not in `pending`.
  struct UpdateCheck {
    std::uint64_t round = 0;
    std::vector<CursorPositionEvent> positions;
  };
  std::deque<UpdateCheck> update_checks;

  // Parses what the reader brought into `pending` and hands out what the parser held past its
  // time by then (a lone Esc). False once the input has ended and all of it is taken.
  bool take();
  // Events read some other way (keys typed before the reader started), as arrived at `at`.
  void add(const std::vector<InputEvent>& events, platform::runtime::MonoTime at);
  // Up to this instant everything the terminal sent is known: the next pending event's arrival,
  // or the last take.
  platform::runtime::MonoTime heard_until() const {
    return pending.empty() ? taken_at_ : pending.front().at;
  }

 private:
  // True when `position` answers an update check, which keeps it.
  bool note_update_check(const CursorPositionEvent& position);

  platform::runtime::MonoTime taken_at_{};
};

}  // namespace zarn::platform::terminal
