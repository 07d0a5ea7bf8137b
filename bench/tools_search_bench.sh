#!/usr/bin/env bash
# Times the grep and glob tools against the usual command-line searchers: over /usr/include a
# grep that matches nothing against `rg --no-ignore -j1` and a glob of **/*.h against find, and
# over this checkout (build folders included) a glob of **/*.sh run 20 times against find run 20
# times, where starting the process weighs as much as the walk. The two sides run in turn (ours,
# theirs, ours, ...) with a warm cache, so that a loaded machine slows both alike; each row gives
# the median of `runs` turns and the ratio. Not run by CI.
#   bench/tools_search_bench.sh [build-dir] [runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${2:-11}
probe=$build/src/tools/zarn_tool_probe
[ -x "$probe" ] || { echo "no $probe: build zarn_tool_probe first" >&2; exit 1; }
command -v rg >/dev/null || { echo "rg is not installed" >&2; exit 1; }

python3 - "$runs" "$probe" /usr/include "$root" <<'PY'
import json, statistics, subprocess, sys, time
runs, probe, tree, checkout = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]

def timed(cmd, times):
    start = time.perf_counter()
    for _ in range(times):
        subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start

def tool(root, name, arguments):
    return [probe, "--root", root, name, json.dumps(arguments)]

no_match = "zqxjkvw_no_such_word"
cases = [
    ("grep, no match", tool(tree, "grep", {"pattern": no_match}), ["rg", "--no-ignore", "-j1", no_match, tree],
     "rg -j1", 1, 3.0),
    ("glob **/*.h", tool(tree, "glob", {"pattern": "**/*.h"}), ["find", tree, "-name", "*.h"], "find", 1, 1.0),
    ("glob **/*.sh, checkout x20", tool(checkout, "glob", {"pattern": "**/*.sh"}),
     ["find", checkout, "-name", "*.sh"], "find", 20, 1.0),
]
for what, ours_cmd, theirs_cmd, name, times, aim in cases:
    timed(ours_cmd, times), timed(theirs_cmd, times)  # warms the cache
    ours, theirs = [], []
    for _ in range(runs):
        ours.append(timed(ours_cmd, times))
        theirs.append(timed(theirs_cmd, times))
    o, t = statistics.median(ours), statistics.median(theirs)
    print(f"{what:<28} ours {o * 1000:7.1f} ms   {name:<6} {t * 1000:7.1f} ms   ratio {o / t:.2f} (aim <= {aim})")
PY
