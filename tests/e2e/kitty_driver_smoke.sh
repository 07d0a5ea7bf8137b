#!/usr/bin/env bash
# The kitty driver (tests/support/kitty_driver.py) works: zarn runs inside a real kitty on its own
# virtual display, after shell lines printed on kitty's screen, against the fake Anthropic server.
# One answer, a dump: its lines hold every shell line and the answer exactly once, and it reads
# as xterm_screen.js's dumps do (size, scrollback, wrapped rows, cursor). A resize is asked for
# and the dump after it has the new size; how clean the screen is after it is not checked here.
# Exits 77 (skipped) without kitty or Xvfb, except in CI, where scripts/install-deps --terminals
# has installed them.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=harness.bash
source "$here/harness.bash"

if ! command -v kitty >/dev/null || ! command -v Xvfb >/dev/null; then
  [ -n "${CI:-}" ] && { echo "FAIL: kitty or Xvfb missing (scripts/install-deps --terminals)" >&2; exit 1; }
  echo "skipped: kitty or Xvfb missing (scripts/install-deps --terminals installs them)" >&2
  exit 77
fi

start_case one_answer '{"answers": [{"delay": 0.01, "text": ["The answer ", "is kitty-ok-4711."]}]}' && {
  cat >"$dir/scenario.json" <<EOF
[{"shell": 40}, {"start": true}, {"wait": "^›", "screen": true, "timeout": 30},
 {"type": "@alice hi"}, {"wait": "^› @alice hi$", "screen": true}, {"sleep": 0.3}, {"enter": true},
 {"wait": "kitty-ok-4711", "timeout": 30}, {"wait": "ESC to interrupt", "absent": true, "screen": true},
 {"dump": "$dir/answered.json"},
 {"resize": [80, 30]}, {"sleep": 1.5}, {"dump": "$dir/resized.json"},
 {"quit": true}]
EOF
  (cd "$dir" && env -u ZARN_E2E_UNSET_KEY HOME="$dir/home" TERM=xterm-256color \
    timeout 150 "$python" "$support/kitty_driver.py" --size 100x30 --time-limit 120 \
    --record "$dir/out.bin" "$dir/scenario.json" -- "$zarn") 2>"$dir/driver.err" ||
    { fail "the driver: $(cat "$dir/driver.err")"; false; }
} && {
  check_py "$(cat <<'EOF'
import json, re, sys
d = sys.argv[1]
problems = []
for name, cols, rows in (("answered", 100, 30), ("resized", 80, 30)):
    dump = json.load(open(f"{d}/{name}.json"))
    text = "\n".join(dump["lines"])
    shell = re.findall(r"shell line (\d{3})", text)
    if shell != [f"{n:03d}" for n in range(1, 41)]:
        problems.append(f"{name}: shell lines {shell}")
    if text.count("kitty-ok-4711") != 1:
        problems.append(f"{name}: the answer {text.count('kitty-ok-4711')} times")
    if (dump["cols"], dump["rows"], len(dump["screen"])) != (cols, rows, rows):
        problems.append(f"{name}: {dump['cols']}x{dump['rows']} with {len(dump['screen'])} screen rows")
    x, y = dump["cursor"]
    if not (0 <= x <= cols and 0 <= y < rows):
        problems.append(f"{name}: cursor {dump['cursor']}")
    # 40 shell lines and the banner do not fit 30 rows: the first shell lines are in the scrollback
    if dump["baseY"] < 10 or dump["lines"][0] != "shell line 001":
        problems.append(f"{name}: baseY {dump['baseY']}, first line {dump['lines'][:1]}")
    if any(not 0 < row < rows for row in dump["wrapped"]):
        problems.append(f"{name}: wrapped rows {dump['wrapped']}")
marks = json.load(open(f"{d}/out.bin.marks.json"))["resizes"]
recorded = open(f"{d}/out.bin", "rb").read()
if b"kitty-ok-4711" not in recorded or b"shell line" in recorded:
    problems.append("the recording holds not just zarn's output")
if len(marks) != 1 or marks[0][1:] != [80, 30] or not 0 < marks[0][0] <= len(recorded):
    problems.append(f"resize marks {marks} for {len(recorded)} bytes")
if problems:
    sys.exit("\n".join(problems))
EOF
)"
}

finish kitty-driver-smoke
