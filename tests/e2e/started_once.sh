#!/usr/bin/env bash
# On a terminal, zarn is executed once and does what it was asked, however it is started: by its
# path, through the dynamic loader or through a symlink; `--version` and the session alike. Each
# case runs under strace, which lists every execve of the process it starts.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness.bash
source "$here/harness.bash"
# shellcheck source=tmux.bash
source "$here/tmux.bash"
command -v strace >/dev/null || { echo "strace is not installed" >&2; exit 1; }

loader=$(readelf -l "$zarn" | sed -n 's/.*interpreter: \(.*\)]$/\1/p')
[ -n "$loader" ] || { echo "$zarn names no dynamic loader" >&2; exit 1; }
ln -s "$zarn" "$work/zarn-link"

# The pane runs the case's traced.sh in place of zarn.
cat >"$work/pane_traced.sh" <<EOF2
#!/bin/sh
exec sh '$work/pane.sh' "\$1" "\$1/traced.sh"
EOF2
pane_script=$work/pane_traced.sh

# The execve calls of the process strace started, not of its children. strace pads the pid, so
# the fields are split on runs of blanks.
own_execs() {
  awk 'NR == 1 { first = $1 } $1 == first && $2 ~ /^execve\(/ { n++ } END { print n + 0 }' "$dir/trace"
}

for run in version:path version:loader version:link session:path session:loader session:link; do
  what=${run%%:*}
  how=${run#*:}
  start_case "${what}_$how" '{"answers": []}' || continue
  case $how in
    path) started=("$zarn") ;;
    loader) started=("$loader" "$zarn") ;;
    link) started=("$work/zarn-link") ;;
  esac
  [ "$what" = version ] && started+=(--version)
  {
    printf '#!/bin/sh\nexec strace -f -qq -e trace=execve -o "$PWD/trace"'
    printf " '%s'" "${started[@]}"
    printf '\n'
  } >"$dir/traced.sh"
  chmod +x "$dir/traced.sh"
  open_pane || continue
  if [ "$what" = version ]; then
    wait_exit && { screen | grep -qx "zarn $version" || { fail "no version line"; show_screen; }; }
  else
    wait_line "$input_re" && send_message '/exit' && wait_exit
  fi
  [ -s "$dir/pane_rc" ] || continue
  [ "$(cat "$dir/pane_rc")" = rc=0 ] || fail "$(cat "$dir/pane_rc")"
  [ "$(own_execs)" = 1 ] || fail "executed $(own_execs) times: $(grep execve "$dir/trace")"
done

finish started_once
