#!/usr/bin/env bash
# Times the grep and glob tools over /usr/include against the usual command-line searchers:
# a grep that matches nothing against `rg --no-ignore -j1`, and a glob of **/*.h against find.
# Prints the best of several runs (warm cache) and the ratio. Not run by CI.
#   bench/tools_search_bench.sh [build-dir] [runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${2:-5}
probe=$build/src/tools/zarn_tool_probe
tree=/usr/include
[ -x "$probe" ] || { echo "no $probe: build zarn_tool_probe first" >&2; exit 1; }
command -v rg >/dev/null || { echo "rg is not installed" >&2; exit 1; }

# Best wall time in seconds of `runs` runs of the command given.
best_of() {
  python3 - "$runs" "$@" <<'PY'
import subprocess, sys, time
runs, cmd = int(sys.argv[1]), sys.argv[2:]
best = None
for _ in range(runs):
    start = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    took = time.perf_counter() - start
    best = took if best is None else min(best, took)
print(f"{best:.3f}")
PY
}

report() {
  local what=$1 ours=$2 theirs=$3 name=$4 aim=$5
  python3 -c "import sys; o, t = float(sys.argv[1]), float(sys.argv[2]); \
print(f'{sys.argv[3]:<28} ours {o:.3f} s   {sys.argv[4]} {t:.3f} s   ratio {o / t:.2f} (aim <= {sys.argv[5]})')" \
    "$ours" "$theirs" "$what" "$name" "$aim"
}

no_match='zqxjkvw_no_such_word'
best_of "$probe" --root "$tree" grep "{\"pattern\":\"$no_match\"}" >/dev/null  # warms the cache
grep_ours=$(best_of "$probe" --root "$tree" grep "{\"pattern\":\"$no_match\"}")
grep_theirs=$(best_of rg --no-ignore -j1 "$no_match" "$tree")
glob_ours=$(best_of "$probe" --root "$tree" glob '{"pattern":"**/*.h"}')
glob_theirs=$(best_of find "$tree" -name '*.h')
report "grep, no match" "$grep_ours" "$grep_theirs" "rg -j1" 3
report "glob **/*.h" "$glob_ours" "$glob_theirs" "find" 2
