#!/usr/bin/env bash
# Resizes in the headless xterm.js terminal (tests/support/xterm_driver.py), against the fake
# Anthropic server: the terminal keeps its history through narrowings, widenings and a drag. The
# shell's lines from before zarn, the banner and every answer line stay in its buffer exactly once,
# the live viewport is the only one (no rule, input line, footer or status line of it left in the
# history), and no resize clears the screen or the scrollback.
# Sourced (by pty_height_only.sh, with the zarn binary's path as $1) it only defines its helpers.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=harness.bash
source "$here/harness.bash"

# Answers of ITEMS list items each, with the tokens a1-0001, a1-0002, ..., a2-0001, ..., streamed
# 20 items a piece.
list_answers() {  # answers items
  "$python" "$support/history_check.py" answers "lists($1, $2)"
}

# The steps of a scenario, from Python expressions over these helpers, as the driver's JSON; it
# ends with quitting zarn.
scenario() {
  "$python" - "$dir" "$@" <<'EOF'
import json, sys
d = sys.argv[1]
def ask(text, last):  # sends a message and waits until the answer's last token is in and done
    return [{"wait": "^› ?$", "screen": True}, {"type": text}, {"wait": f"^› {text}$", "screen": True},
            {"sleep": 0.3}, {"enter": True}, {"wait": last, "timeout": 20},
            {"wait": "ESC to interrupt", "absent": True, "screen": True}]
def drag():  # a window edge dragged: 64 sizes 20 ms apart, narrower and back, twice; ends at 100x30
    steps = []
    for _ in (1, 2):
        for i in range(1, 33):
            steps += [{"resize": [100 - i, 30 - i % 4]}, {"sleep": 0.02}]
        for i in range(1, 33):
            steps += [{"resize": [68 + i, 30 - i % 4]}, {"sleep": 0.02}]
    return steps
def ready():
    return [{"start": True}, {"wait": "^›", "screen": True, "timeout": 15}]
dumps = 0
def settle(name):  # 1.5 s for the size to settle, then a dump to check, with the viewport live
    global dumps
    dumps += 1
    return [{"sleep": 1.5}, {"dump": f"{d}/dump-{dumps:02d}-{name}.json"}]
steps = []
for expression in sys.argv[2:]:
    steps += eval(expression)
steps.append({"quit": True})
json.dump(steps, open(f"{d}/scenario.json", "w"))
EOF
}

# Runs zarn in the driver on the case's scenario, recording what it writes to $dir/out.bin.
drive() {  # size [answers]
  (cd "$dir" && env -u ZARN_E2E_UNSET_KEY HOME="$dir/home" TERM=xterm-256color \
    "$python" "$support/xterm_driver.py" --size "$1" --answers "${2:-true}" --time-limit 80 \
    --record "$dir/out.bin" "$dir/scenario.json" -- "$zarn") 2>"$dir/driver.err" ||
    { fail "the driver: $(cat "$dir/driver.err")"; return 1; }
}

# Each dump's whole buffer, by tests/support/history_check.py: every shell line 1..$1 and every
# token of the answers once, one banner, the live viewport once and nothing stale of it; and the
# recording holds no ESC[2J or ESC[3J after the first resize. The first dump that fails is shown.
expect_history_kept() {  # shell-lines answers items-per-answer
  local output
  "$python" - "$dir" "$@" <<'EOF'
import glob, json, os, sys
d, shell, answers, items = sys.argv[1], *map(int, sys.argv[2:])
tokens = [f"a{a}-{i:04d}" for a in range(1, answers + 1) for i in range(1, items + 1)]
want = {"shell": shell, "tokens": tokens, "banners": 1, "viewport": "input", "after": [], "under_banner": False}
dumps = {os.path.basename(path): want for path in sorted(glob.glob(f"{d}/dump-*.json"))}
json.dump({"dumps": dumps}, open(f"{d}/expect.json", "w"))
EOF
  output=$("$python" "$support/history_check.py" check "$dir") || fail "$output"
}

# The cases run only when this script is run, not sourced.
[ "${BASH_SOURCE[0]}" = "$0" ] || return 0

# The meeting: 300 shell lines, three long answers at 120x40, then narrower, wider and a drag.
start_case meeting_then_resizes "$(list_answers 3 600)" && {
  scenario '[{"shell": 300}]' 'ready()' 'ask("@alice one", "a1-0600")' 'ask("@alice two", "a2-0600")' \
    'ask("@alice three", "a3-0600")' '[{"resize": [100, 40]}]' 'settle("narrower")' \
    '[{"resize": [140, 40]}]' 'settle("wider")' 'drag()' 'settle("dragged")' &&
    drive 120x40 && expect_history_kept 300 3 600
}

# Idle, seven narrowings of 4 columns 1.5 s apart from 100x30: the terminal rewraps the viewport's
# rules each time and pushes rows into its history; none of them may be the viewport's.
for shell in 0 300; do
  start_case "idle_narrowings_after_${shell}_shell_lines" '{"answers": []}' && {
    scenario "[{\"shell\": $shell}]" 'ready()' '[{"sleep": 0.5}]' \
      '[s for w in range(96, 70, -4) for s in [{"resize": [w, 30]}] + settle(f"{w}_columns")]' &&
      drive 100x30 && expect_history_kept "$shell" 0 0
  }
done

finish xterm-history-kept
