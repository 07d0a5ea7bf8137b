#!/usr/bin/env bash
# The performance lines of the session and prompt mode for two builds of zarn, one after the
# other in one run, so that both meet the same machine: exec to the first prompt, a 3,000-line
# answer against curl, 20 MiB answers (one line, and ordinary Markdown) in prompt mode and in the
# session, a 50 MiB answer in prompt mode, the nested-markers answer, and the session's memory over
# 50 MiB answers: its peak against prompt mode's, and what stays resident 10 s after the answer.
#
#   bench/compare_builds.sh OLD_ZARN NEW_ZARN [rounds, default 1]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 2 ] || { sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
old=$(realpath "$1")
new=$(realpath "$2")
rounds=${3:-1}
python=/usr/bin/python3
[ -x "$python" ] || python=python3

measure() {
  local label=$1 zarn=$2
  echo "== $label: $zarn"
  "$root/bench/tui_startup_bench.sh" "$zarn" 20 || true
  "$root/bench/tui_stream_bench.sh" "$zarn" 3000 5 || true
  "$python" "$root/bench/cli_cost_bench.py" answer "$zarn" 3 20 3 || true
  "$python" "$root/bench/cli_cost_bench.py" answer "$zarn" 3 50 0 || true
  "$root/bench/tui_nested_markers_bench.sh" "$zarn" || true
  "$python" "$root/bench/cli_cost_bench.py" memory "$zarn" 50 10 || true
}

for ((round = 1; round <= rounds; round++)); do
  measure old "$old"
  measure new "$new"
done
