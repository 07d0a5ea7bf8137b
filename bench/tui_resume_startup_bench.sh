#!/usr/bin/env bash
# What saved sessions cost the start of `zarn --resume`: exec to the first byte of the banner box
# ("╭") on a pseudo-terminal, with 1 and with 20 saved sessions of about 6 MB each in the project.
# The id asked for matches none, so the start lists the sessions, says "Session not found" and
# opens a new one: the difference between the two is the listing. Prints median and best.
#
#   bench/tui_resume_startup_bench.sh [path/to/zarn] [runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
zarn=$(realpath "${1:-$root/build/zarn}")
runs=${2:-20}
writer=$root/build/bench/core_session_store_bench
python=/usr/bin/python3
[ -x "$python" ] || python=python3
[ -x "$writer" ] || { echo "build it first: scripts/build core_session_store_bench" >&2; exit 1; }

work=$(mktemp -d)
# shellcheck source=fixture.bash
source "$root/bench/fixture.bash"
echo '{"answers": [{"text": "Hello", "usage": {"input_tokens": 3, "output_tokens": 1}}]}' >"$work/script.json"
start_fake_provider "$work/script.json" 600
mkdir -p "$work/home"
export HOME=$work/home TERM=xterm-256color

for count in 1 20; do
  project=$work/project-$count
  write_bench_project "$project"
  printf '\n[settings]\nupdate_check = false\n' >>"$project/.zarn/settings.toml"
  "$writer" --write-sessions "$project/.zarn/sessions" "$count"
  size=$(du -sm "$project/.zarn/sessions" | cut -f1)
  read -r median best worst < <(cd "$project" && "$python" "$root/bench/pty_first_banner.py" startup "$runs" \
    "$zarn" --resume ffffffff)
  printf '%2d saved sessions (%4s MB): exec to first "╭": median %s ms  best %s ms  worst %s ms  (%s runs)\n' \
    "$count" "$size" "$median" "$best" "$worst" "$runs"
done
