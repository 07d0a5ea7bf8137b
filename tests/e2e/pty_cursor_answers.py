#!/usr/bin/env python3
"""The session on a pseudo-terminal, for what only timing and the terminal's answers show.

  pty_cursor_answers.py URL COMMAND...

A 3,000-line streamed answer on a terminal whose cursor answers come 20 ms late takes at most 1.3x
the time it takes on one that answers at once, and the session asks at most 6 cursor questions;
on a terminal that answers every question with 1;1 the banner and the viewport's rules are as
wide as on one that answers truly. The fake provider behind URL must hold enough answers.
Prints one line per check and exits non-zero when one fails.
"""
import os
import statistics
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "bench"))

import pty_first_banner  # noqa: E402
import pty_stream_answer  # noqa: E402

RUNS = 5
ATTEMPTS = 2
MAX_QUERIES = 6
failures = []


def check(ok, message):
    print(("ok   " if ok else "FAIL ") + message)
    if not ok:
        failures.append(message)


def slow_terminal(command):
    """(slow median / instant median, most queries seen), runs interleaved against load swings."""
    instant, slow, queries = [], [], []
    for _ in range(RUNS):
        wall, _, asked = pty_stream_answer.zarn_seconds(command)
        instant.append(wall), queries.append(asked)
        wall, _, asked = pty_stream_answer.zarn_seconds(command, pty_stream_answer.SLOW_ANSWER_S)
        slow.append(wall), queries.append(asked)
    print(f"     instant {statistics.median(instant):.3f} s, 20 ms late {statistics.median(slow):.3f} s")
    return statistics.median(slow) / statistics.median(instant), max(queries)


def banner_rows(command, top_left):
    session = pty_first_banner.Session(command, top_left=top_left)
    session.wait_for_banner()
    session.idle(1.0)
    rows = session.screen.text()
    session.quit()
    box = [row for row in rows if row.startswith("╭")]
    rules = [row for row in rows if row and set(row) == {"─"}]
    return box, rules


def main():
    command = sys.argv[2:]
    for attempt in range(ATTEMPTS):
        ratio, queries = slow_terminal(command)
        if ratio <= pty_stream_answer.SLOW_LIMIT or attempt + 1 == ATTEMPTS:
            break
        print(f"     {ratio:.2f}x on a loaded machine; measuring again")
    check(ratio <= pty_stream_answer.SLOW_LIMIT,
          f"20 ms late answers: {ratio:.2f}x the instant terminal's time (limit {pty_stream_answer.SLOW_LIMIT}x)")
    check(queries <= MAX_QUERIES, f"{queries} cursor queries in a session with a 3,000-line answer (at most {MAX_QUERIES})")

    true_box, true_rules = banner_rows(command, top_left=False)
    box, rules = banner_rows(command, top_left=True)
    check(bool(box) and box == true_box, f"1;1 answers: banner top {box[:1]} as on a true terminal {true_box[:1]}")
    width = pty_first_banner.COLUMNS
    check(len(rules) == 2 and all(len(rule) == width for rule in rules),
          f"1;1 answers: the viewport's two rules are {[len(rule) for rule in rules]} columns wide (window {width})")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
