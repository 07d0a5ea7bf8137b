#!/usr/bin/env bash
# Megabytes typed as keys: a terminal without bracketed paste delivers a paste of words as keys,
# as fast as zarn takes them, on a pseudo-terminal (tests/support/pty_driver.py keys-flood); then
# Ctrl+U and a message. For each size prints the driver's line: seconds to take the keys, from
# the message's Enter to its request at the loopback fake provider, and zarn's CPU seconds over
# both. The cost should grow in proportion to the size (4 MiB within 5 times 1 MiB).
#
#   bench/tui_keys_flood_bench.sh [path/to/zarn] [bytes ...]   (default 1 MiB and 4 MiB)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
zarn=$(realpath "${1:-$root/build/zarn}")
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1048576 4194304)
python=/usr/bin/python3
[ -x "$python" ] || python=python3

work=$(mktemp -d)
# shellcheck source=fixture.bash
source "$root/bench/fixture.bash"

answers=$("$python" -c 'import json; print(json.dumps({"answers": [{"text": "Heard."}] * 20}))')
echo "$answers" >"$work/script.json"
start_fake_provider "$work/script.json" 1200
mkdir -p "$work/home"
write_bench_project "$work/project"
printf '\n[settings]\nupdate_check = false\n' >>"$work/project/.zarn/settings.toml"

cd "$work/project"
export HOME=$work/home TERM=xterm-256color
for size in "${sizes[@]}"; do
  "$python" "$root/tests/support/pty_driver.py" keys-flood "$size" "$work/rec" -- "$zarn"
done
