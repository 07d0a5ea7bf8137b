#!/usr/bin/env python3
"""Times one streamed answer in zarn's full-screen session against curl reading the same stream.

  pty_stream_answer.py script LINES RUNS PATH   writes the fake provider's script to PATH: 3 x RUNS
                                                equal answers of LINES lines of Markdown in 12-byte
                                                pieces
  pty_stream_answer.py run RUNS URL COMMAND...  RUNS times: reads an answer with curl, then starts
                                                COMMAND on a pseudo-terminal (see
                                                pty_first_banner.py), sends a prompt and times it
                                                from the Enter to the answer's last line on the
                                                screen, once on a terminal that answers cursor
                                                queries at once and once on a slow one that answers
                                                each 20 ms late; prints the medians of the times,
                                                of zarn's CPU time and of the ratios, and fails
                                                when the slow terminal takes more than 1.3x the
                                                instant one's time

The answer ends with the line "ZZ-END-OF-ANSWER".
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

import pty_first_banner

PIECE = 12
END = "ZZ-END-OF-ANSWER"
ANSWER_TIMEOUT_S = 300
LINES_PER_BLOCK = 200
CODE_LINES = 58
SLOW_ANSWER_S = 0.020
SLOW_LIMIT = 1.3


def prose_line(number):
    kind = number % 10
    if kind == 0:
        return f"## Section {number}\n"
    if kind in (2, 3):
        return f"The agent explains **what changed** in `module_{number}` and why it matters.\n"
    if kind == 5:
        return f"- a point with *emphasis* and a [link](https://example.com/{number})\n"
    if kind == 6:
        return "- another point, ~~struck~~ and plain\n"
    if kind == 8:
        return f"> a quoted remark on line {number}\n"
    return "\n"


def answer_text(lines):
    """Prose with headings, lists and quotes, and one fenced block of C++ per 200 lines."""
    out = []
    number = 0
    while number < lines - 1:
        for _ in range(min(LINES_PER_BLOCK - CODE_LINES - 3, lines - 1 - number)):
            out.append(prose_line(number))
            number += 1
        if number + CODE_LINES + 3 > lines - 1:
            continue
        out.append("\n```cpp\n")
        out += [f"    auto value_{i} = compute(input[{i}], options);\n" for i in range(CODE_LINES)]
        out.append("```\n")
        number += CODE_LINES + 3
    out.append(f"\n{END}\n")
    return "".join(out)


def write_script(lines, runs, path):
    text = answer_text(lines)
    pieces = [text[i:i + PIECE] for i in range(0, len(text), PIECE)]
    answer = {"text": pieces, "usage": {"input_tokens": 10, "output_tokens": len(pieces)}}
    with open(path, "w") as out:
        json.dump({"answers": [answer] * (3 * runs)}, out)


def curl_seconds(url):
    curl = shutil.which("curl")
    if not curl:
        sys.exit("curl is not installed")
    body = json.dumps({"model": "claude-bench", "max_tokens": 100, "stream": True,
                       "messages": [{"role": "user", "content": "go"}]})
    started = time.monotonic()
    subprocess.run([curl, "-s", "-N", "-o", "/dev/null", "-X", "POST", "-H", "Content-Type: application/json",
                    "--data-binary", body, url + "/v1/messages"], check=True)
    return time.monotonic() - started


def zarn_seconds(command, answer_delay_s=0.0):
    """(wall seconds from Enter to the last line, CPU seconds of zarn over that time, cursor
    queries over the whole session)."""
    tick_s = 1 / os.sysconf("SC_CLK_TCK")
    session = pty_first_banner.Session(command, answer_delay_s=answer_delay_s)
    session.type_message()
    ticks_before = pty_first_banner.process_ticks(session.pid)
    wall = session.time_answer(END.encode(), ANSWER_TIMEOUT_S, "zarn did not show the end of the answer")
    cpu = (pty_first_banner.process_ticks(session.pid) - ticks_before) * tick_s
    session.idle(0.5)
    session.quit()
    return wall, cpu, session.screen.queries


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "script":
        write_script(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4])
    elif len(sys.argv) >= 5 and sys.argv[1] == "run":
        curls, walls, cpus, ratios, queries = [], [], [], [], []
        slow_walls, slow_ratios, slow_queries = [], [], []
        for _ in range(int(sys.argv[2])):
            curls.append(curl_seconds(sys.argv[3]))
            wall, cpu, asked = zarn_seconds(sys.argv[4:])
            walls.append(wall), cpus.append(cpu), ratios.append(wall / curls[-1]), queries.append(asked)
            slow_wall, _, slow_asked = zarn_seconds(sys.argv[4:], SLOW_ANSWER_S)
            slow_walls.append(slow_wall), slow_ratios.append(slow_wall / wall), slow_queries.append(slow_asked)
        median = statistics.median
        print(f"curl reads the stream in {median(curls):.3f} s; zarn shows the whole answer {median(walls):.3f} s"
              f" after Enter ({median(cpus):.2f} s CPU): {median(ratios):.1f}x (medians of {len(walls)} runs);"
              f" {max(queries)} cursor queries at most")
        slow = median(slow_ratios)
        print(f"slow terminal (cursor answers {SLOW_ANSWER_S * 1000:.0f} ms late): {median(slow_walls):.3f} s,"
              f" {slow:.2f}x the instant terminal's time (limit {SLOW_LIMIT}x); {max(slow_queries)} cursor"
              f" queries at most")
        if slow > SLOW_LIMIT:
            sys.exit(f"the slow terminal took {slow:.2f}x the instant terminal's time, over {SLOW_LIMIT}x")
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
