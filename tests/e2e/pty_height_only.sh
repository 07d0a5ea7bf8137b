#!/usr/bin/env bash
# Height-only resizes in the headless xterm.js terminal (tests/support/xterm_driver.py), against
# the fake Anthropic server, on a terminal that answers cursor queries truly, on one that answers
# every query with 1;1 and on one that never answers: a change of height alone neither erases nor
# reprints a row. Every shell line from before zarn and every answer line stays in the buffer
# once, the live viewport is the only one, and nothing clears the screen or the scrollback.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# The driver's helpers (scenario, drive, expect_history_kept), and the harness with them.
# shellcheck source=xterm_history_kept.sh
source "$here/xterm_history_kept.sh"

# 300 shell lines, zarn at 100x30 and an answer of 100 items; then 30 -> 24 -> 36 -> 30 rows 1.5 s
# apart and a drag of 20 heights 20 ms apart (down to 20 rows and back to 30).
for answers in true top-left silent; do
  start_case "heights_with_${answers}_answers" "$(list_answers 1 100)" && {
    scenario '[{"shell": 300}]' 'ready()' 'ask("@alice a list", "a1-0100")' \
      '[s for r in (24, 36, 30) for s in [{"resize": [100, r]}] + settle(f"{r}_rows")]' \
      '[s for r in [*range(29, 19, -1), *range(21, 31)] for s in ({"resize": [100, r]}, {"sleep": 0.02})]' \
      'settle("dragged")' &&
      drive 100x30 "$answers" && expect_history_kept 300 1 100
  }
done

finish pty-height-only
