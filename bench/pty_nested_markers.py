#!/usr/bin/env python3
"""Times answers made of nested list markers ("- - - … x") in zarn's full-screen session.

  pty_nested_markers.py script RUNS PATH SIZE...   writes the fake provider's script to PATH:
                                                   for each SIZE in turn, RUNS answers of SIZE
                                                   bytes of markers in 12-byte pieces
  pty_nested_markers.py run RUNS PATH COMMAND...   for each size of the script, RUNS times: starts
                                                   COMMAND on a pseudo-terminal (see
                                                   pty_first_banner.py), sends a prompt and times it
                                                   from the Enter to the answer's last line on the
                                                   screen; prints the medians of the time, of zarn's
                                                   CPU time, of the bytes it wrote to the terminal
                                                   and of its peak RSS, then checks the limits

Each answer ends with a paragraph "ZZ-END-OF-ANSWER". The limits: the largest answer shown within
LIMIT_S, and in at most RATIO_LIMIT times the time of the smallest when it is 4 times its size (a
cost growing with the square of the size would take 16 times as long).
"""
import json
import os
import statistics
import sys

import pty_first_banner

PIECE = 12
END = "ZZ-END-OF-ANSWER"
ANSWER_TIMEOUT_S = 120
LIMIT_S = 15.0
RATIO_LIMIT = 6.0


def answer_text(size):
    return "- " * (size // 2) + "x\n\n" + END + "\n"


def write_script(runs, path, sizes):
    answers = []
    for size in sizes:
        text = answer_text(size)
        pieces = [text[i:i + PIECE] for i in range(0, len(text), PIECE)]
        answers += [{"text": pieces, "usage": {"input_tokens": 10, "output_tokens": len(pieces)}}] * runs
    with open(path, "w") as out:
        json.dump({"answers": answers, "sizes": sizes}, out)


def peak_rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def one_answer(command):
    """(wall seconds from Enter to the last line, CPU seconds, bytes written, peak RSS in KiB)."""
    tick_s = 1 / os.sysconf("SC_CLK_TCK")
    session = pty_first_banner.Session(command)
    session.type_message()
    ticks_before = pty_first_banner.process_ticks(session.pid)
    before = len(session.output)
    wall = session.time_answer(END.encode(), ANSWER_TIMEOUT_S,
                               f"zarn did not show the end of the answer within {ANSWER_TIMEOUT_S} s")
    cpu = (pty_first_banner.process_ticks(session.pid) - ticks_before) * tick_s
    session.idle(0.5)
    written = len(session.output) - before
    rss = peak_rss_kib(session.pid)
    session.quit()
    return wall, cpu, written, rss


def run(runs, script_path, command):
    with open(script_path) as f:
        sizes = json.load(f)["sizes"]
    medians = {}
    for size in sizes:
        results = [one_answer(command) for _ in range(runs)]
        wall, cpu, written, rss = (statistics.median(column) for column in zip(*results))
        medians[size] = wall
        print(f"{size // 1024:>5} KiB of nested markers: shown {wall:.3f} s after Enter ({cpu:.2f} s CPU),"
              f" {written / 2**20:.2f} MiB to the terminal, peak RSS {rss / 1024:.0f} MiB"
              f" (medians of {runs} runs)")
    smallest, largest = min(sizes), max(sizes)
    ratio = medians[largest] / medians[smallest]
    print(f"{largest // 1024} KiB / {smallest // 1024} KiB: {ratio:.2f}x the time for {largest / smallest:g}x the size"
          f" (limit {RATIO_LIMIT:g}x; {largest // 1024} KiB within {LIMIT_S:g} s)")
    failed = medians[largest] > LIMIT_S or (largest >= 4 * smallest and ratio > RATIO_LIMIT)
    if failed:
        sys.exit("over the limit")


def main():
    if len(sys.argv) >= 5 and sys.argv[1] == "script":
        write_script(int(sys.argv[2]), sys.argv[3], [int(size) for size in sys.argv[4:]])
    elif len(sys.argv) >= 5 and sys.argv[1] == "run":
        run(int(sys.argv[2]), sys.argv[3], sys.argv[4:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
