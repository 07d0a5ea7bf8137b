#!/usr/bin/env bash
# Answers of nested list markers ("- - - … x") in the full-screen session: `zarn` (no -p) on a
# pseudo-terminal, its agent on the loopback fake provider streaming 16 KiB and 64 KiB of markers
# in 12-byte pieces, timed from the Enter to the answer's last line on the screen. Fails when the
# 64 KiB answer takes more than 15 s or more than 6 times the 16 KiB one (the cost of a renderer
# quadratic in the nesting grows 16-fold). See bench/pty_nested_markers.py.
#
#   bench/tui_nested_markers_bench.sh [path/to/zarn] [runs, default 3] [sizes in bytes...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
zarn=$(realpath "${1:-$root/build/zarn}")
runs=${2:-3}
sizes=("${@:3}")
[ ${#sizes[@]} -gt 0 ] || sizes=(16384 65536)
python=/usr/bin/python3
[ -x "$python" ] || python=python3

work=$(mktemp -d)
# shellcheck source=fixture.bash
source "$root/bench/fixture.bash"

"$python" "$root/bench/pty_nested_markers.py" script "$runs" "$work/script.json" "${sizes[@]}"
start_fake_provider "$work/script.json" 900

enter_session_bench_project
"$python" "$root/bench/pty_nested_markers.py" run "$runs" "$work/script.json" "$zarn"
