#!/usr/bin/env bash
# One long streamed answer in the full-screen session: `zarn` (no -p) on a pseudo-terminal, its
# agent on the loopback fake provider streaming LINES lines of Markdown in 12-byte pieces at full
# speed, timed from the Enter to the answer's last line on the screen, against curl reading the
# same stream from the same server. See bench/pty_stream_answer.py.
#
#   bench/tui_stream_bench.sh [path/to/zarn] [lines, default 3000] [runs, default 5]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
zarn=$(realpath "${1:-$root/build/zarn}")
lines=${2:-3000}
runs=${3:-5}
python=/usr/bin/python3
[ -x "$python" ] || python=python3

work=$(mktemp -d)
# shellcheck source=fixture.bash
source "$root/bench/fixture.bash"

"$python" "$root/bench/pty_stream_answer.py" script "$lines" "$runs" "$work/script.json"
start_fake_provider "$work/script.json" 900

enter_session_bench_project
"$python" "$root/bench/pty_stream_answer.py" run "$runs" "http://127.0.0.1:$port" "$zarn"
