#!/usr/bin/env bash
# Start-up and piped-input cost of the built zarn, each printed as a ratio against its yardstick
# (/bin/true, curl) measured in the same run; see bench/cli_cost_bench.py. Exits non-zero when
# `ldd zarn` lists more than the C and C++ runtime libraries.
#
#   bench/cli_cost_bench.sh [path/to/zarn] [startup runs] [piped runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
zarn=$(realpath "${1:-$root/build/zarn}")
python=/usr/bin/python3
[ -x "$python" ] || python=python3
status=0
"$python" "$root/bench/cli_cost_bench.py" startup "$zarn" "${2:-200}" || status=$?
"$python" "$root/bench/cli_cost_bench.py" piped "$zarn" "${3:-10}" 6 50
exit "$status"
