#!/usr/bin/env bash
# Start-up of the full-screen session: the time from exec of `zarn` (no -p) to the first byte of
# the banner box ("╭") on a pseudo-terminal that answers the cursor-position query. The project has
# one agent on a loopback fake provider, no MCP servers and no update check. Prints the median and
# best of the runs.
#
#   bench/tui_startup_bench.sh [path/to/zarn] [runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
zarn=$(realpath "${1:-$root/build/zarn}")
runs=${2:-20}
python=/usr/bin/python3
[ -x "$python" ] || python=python3

work=$(mktemp -d)
# shellcheck source=fixture.bash
source "$root/bench/fixture.bash"

# The session sends nothing unless asked; one answer is there in case it does.
echo '{"answers": [{"text": "Hello", "usage": {"input_tokens": 3, "output_tokens": 1}}]}' >"$work/script.json"
start_fake_provider "$work/script.json" 600

mkdir -p "$work/home"
write_bench_project "$work/project"
printf '\n[settings]\nupdate_check = false\n' >>"$work/project/.zarn/settings.toml"

cd "$work/project"
export HOME=$work/home TERM=xterm-256color
read -r median best worst < <("$python" "$root/bench/pty_first_banner.py" startup "$runs" "$zarn")
printf 'zarn (full screen) exec to first "╭": median %s ms  best %s ms  worst %s ms  (%s runs)\n' \
  "$median" "$best" "$worst" "$runs"
