#!/usr/bin/env bash
# Start-up cost of the built zarn: `zarn --version`, and a one-shot `zarn -p` against a loopback
# fake provider that answers at once, with the update check off and with it on over a fresh
# cache (which must not load libcurl). Prints the median and best wall time and the peak RSS.
#
#   bench/cli_startup_bench.sh [path/to/zarn] [runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
zarn=$(realpath "${1:-$root/build/zarn}")
runs=${2:-20}
python=/usr/bin/python3
[ -x "$python" ] || python=python3

work=$(mktemp -d)
# shellcheck source=fixture.bash
source "$root/bench/fixture.bash"

# Enough answers for every run (timed and RSS runs); each streams a short text.
"$python" -c "
import json, sys
json.dump({'answers': [{'text': 'Hello', 'usage': {'input_tokens': 3, 'output_tokens': 1}}] * (4 * int(sys.argv[1]) + 5)},
          open(sys.argv[2], 'w'))" "$runs" "$work/script.json"
start_fake_provider "$work/script.json" 600

mkdir -p "$work/home"
write_bench_project "$work/project"
# The same project with the update check on; its cache is fresh, so the registry is not asked
# (were it asked, the variable points at a closed loopback port).
mkdir -p "$work/checking/.zarn" "$work/home/.zarn"
cp "$work/project/.zarn/settings.toml" "$work/checking/.zarn/settings.toml"
printf '\n[settings]\nupdate_check = false\n' >>"$work/project/.zarn/settings.toml"
export ZARN_UPDATE_REGISTRY_URL=http://127.0.0.1:9

# Runs the command `runs` times in the project; prints "median_ms best_ms peak_rss_kb".
# Runs the command `runs` times in the project; prints "median_ms best_ms peak_rss_kb". The wall
# time comes from plain runs, so the wrapper's own start does not count; the peak RSS from
# `/usr/bin/time -v` runs when it is installed, else from the plain runs' rusage.
measure() {
  "$python" - "$runs" "$@" <<'PY'
import os, shutil, statistics, subprocess, sys, time
runs, command = int(sys.argv[1]), sys.argv[2:]

def plain():
    start = time.perf_counter()
    child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{' '.join(command)} exited with {os.waitstatus_to_exitcode(status)}")
    return time.perf_counter() - start, usage.ru_maxrss

def gnu_time_peak(gnu_time):
    done = subprocess.run([gnu_time, "-v", *command], stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.exit(f"{' '.join(command)} exited with {done.returncode}")
    line = next(l for l in done.stderr.splitlines() if "Maximum resident set size" in l)
    return int(line.split(":")[1])

gnu_time = shutil.which("time", path="/usr/bin")
walls, peaks = zip(*(plain() for _ in range(runs)))
if gnu_time:
    peaks = [gnu_time_peak(gnu_time) for _ in range(runs)]
print(f"{statistics.median(walls) * 1000:.1f} {min(walls) * 1000:.1f} {max(peaks)}")
PY
}
export HOME=$work/home
# Checked a minute ago by this version, far from the next day.
printf 'latest_version = "0.11.13"\nchecked_at = "%s"\ncurrent_version = "0.11.13"\n' \
  "$(date -u -d '-1 minute' +%Y-%m-%dT%H:%M:%SZ)" >"$HOME/.zarn/version_check.toml"
cp "$HOME/.zarn/version_check.toml" "$work/cache.before"
cd "$work/project"
read -r version_median version_best version_rss < <(measure "$zarn" --version)
read -r prompt_median prompt_best prompt_rss < <(measure "$zarn" -p '@alice hi')
cd "$work/checking"
read -r check_median check_best check_rss < <(measure "$zarn" -p '@alice hi')
# An unaddressed prompt ends right after the update check without any request, so what it maps
# is what the check itself loads.
curl_loads=$(LD_DEBUG=files "$zarn" -p 'nobody addressed' 2>&1 >/dev/null | grep -c 'file=libcurl' || true)
cmp -s "$work/cache.before" "$HOME/.zarn/version_check.toml" || echo "warning: the cache was rewritten" >&2
echo "peak RSS from: $([ -x /usr/bin/time ] && echo '/usr/bin/time -v' || echo 'wait4 rusage'); $runs runs each"
printf '%-42s median %7s ms  best %7s ms  peak RSS %6s KiB\n' \
  "zarn --version" "$version_median" "$version_best" "$version_rss" \
  "zarn -p '@alice hi' (update_check = false)" "$prompt_median" "$prompt_best" "$prompt_rss" \
  "zarn -p '@alice hi' (fresh update cache)" "$check_median" "$check_best" "$check_rss"
echo "libcurl mapped by a start whose update cache is fresh: $curl_loads time(s)"
