#!/usr/bin/env bash
# Idle cost of the full-screen session: `zarn` (no -p) on a pseudo-terminal that answers the
# cursor-position query, in a project with one agent on a loopback fake provider, no MCP servers
# and no update check. After the banner and a settling second, prints the CPU time (user + system,
# all threads) the process used over the idle window, with each thread's run time and wake-ups.
#
#   bench/tui_idle_cpu_bench.sh [path/to/zarn] [seconds, default 60]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
zarn=$(realpath "${1:-$root/build/zarn}")
seconds=${2:-60}
python=/usr/bin/python3
[ -x "$python" ] || python=python3

work=$(mktemp -d)
# shellcheck source=fixture.bash
source "$root/bench/fixture.bash"

# The session sends nothing unless asked; one answer is there in case it does.
echo '{"answers": [{"text": "Hello", "usage": {"input_tokens": 3, "output_tokens": 1}}]}' >"$work/script.json"
start_fake_provider "$work/script.json" $((${seconds%.*} + 600))

mkdir -p "$work/home"
write_bench_project "$work/project"
printf '\n[settings]\nupdate_check = false\n' >>"$work/project/.zarn/settings.toml"

cd "$work/project"
export HOME=$work/home TERM=xterm-256color
"$python" "$root/bench/pty_first_banner.py" idle "$seconds" "$zarn"
