#!/usr/bin/env bash
# The full-screen session on a pseudo-terminal against the fake Anthropic server: a long answer
# asks the terminal nothing, so cursor answers 20 ms late cost it no time, and a terminal that
# answers every cursor query with 1;1 still gets a session as wide as its window. See
# tests/e2e/pty_cursor_answers.py.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
zarn=$(realpath "${1:-$root/build/zarn}")
python=/usr/bin/python3
[ -x "$python" ] || python=python3
work=$(mktemp -d)
# shellcheck source=../../bench/fixture.bash
source "$root/bench/fixture.bash"

# Two attempts of five runs on each terminal.
"$python" "$root/bench/pty_stream_answer.py" script 3000 8 "$work/script.json"
start_fake_provider "$work/script.json" 280
mkdir -p "$work/home"
write_bench_project "$work/project"
printf '\n[settings]\nupdate_check = false\npaste_burst_detection = false\n' >>"$work/project/.zarn/settings.toml"
cd "$work/project"
export HOME=$work/home TERM=xterm-256color
"$python" "$root/tests/e2e/pty_cursor_answers.py" "http://127.0.0.1:$port" "$zarn"
