#!/usr/bin/env bash
# Times the grep and glob tools over a copy of /usr/include against the command-line searchers,
# in paired runs taken in turn (ours, theirs, ours, ...) so that a loaded machine slows both
# alike, and prints the median of each side and their ratio. Not run by CI.
#   bench/tools_grep_ratio_bench.sh [build-dir] [runs]
# The one-thread rows run the probe under `taskset -c 0`: the tool searches with as many threads
# as the CPUs it may use, so one CPU makes it search one file after another.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${2:-15}
probe=$build/src/tools/zarn_tool_probe
[ -x "$probe" ] || { echo "no $probe: build zarn_tool_probe first" >&2; exit 1; }
command -v rg >/dev/null || { echo "rg is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r /usr/include "$work/tree"
tree=$work/tree

python3 - "$runs" "$probe" "$tree" <<'PY'
import json, statistics, subprocess, sys, time
runs, probe, tree = int(sys.argv[1]), sys.argv[2], sys.argv[3]

def timed(cmd):
    start = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start

def grep(pattern):
    return [probe, "--root", tree, grep_name, json.dumps({"pattern": pattern, "limit": 2000})]

grep_name = "grep"
one_cpu = ["taskset", "-c", "0"]
cases = [
    ("grep, no match, 1 thread", one_cpu + grep("zqxjkvw_no_such_word"),
     ["rg", "--no-ignore", "-j1", "zqxjkvw_no_such_word", tree], "rg -j1", 1.0),
    ("grep \\bEINVAL\\b, 1 thread", one_cpu + grep(r"\bEINVAL\b"),
     ["rg", "--no-ignore", "-j1", "-n", r"\bEINVAL\b", tree], "rg -j1", 1.3),
    ("grep, no match, threads", grep("zqxjkvw_no_such_word"),
     ["rg", "--no-ignore", "zqxjkvw_no_such_word", tree], "rg", 1.0),
    ("grep \\bEINVAL\\b, threads", grep(r"\bEINVAL\b"),
     ["rg", "--no-ignore", "-n", r"\bEINVAL\b", tree], "rg", 1.0),
    ("glob **/*.h", [probe, "--root", tree, "glob", json.dumps({"pattern": "**/*.h", "limit": 2000})],
     ["find", tree, "-name", "*.h", "-printf", "%T@ %p\n"], "find", 1.2),
]
for what, ours_cmd, theirs_cmd, name, aim in cases:
    timed(ours_cmd), timed(theirs_cmd)  # warms the cache
    ours, theirs = [], []
    for _ in range(runs):
        ours.append(timed(ours_cmd))
        theirs.append(timed(theirs_cmd))
    o, t = statistics.median(ours), statistics.median(theirs)
    print(f"{what:<28} ours {o * 1000:7.1f} ms   {name:<6} {t * 1000:7.1f} ms   ratio {o / t:.2f} (aim <= {aim})")
PY
