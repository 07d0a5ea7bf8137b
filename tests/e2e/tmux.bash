# Shared by the tmux scripts here, sourced after harness.bash: a private tmux server, a pane
# running zarn in the case's project (its pid and exit code written beside it, then a shell that
# owns the terminal), and waits that poll the pane. Set rows and cols before open_pane to change
# the pane's size.
command -v tmux >/dev/null || { echo "tmux is not installed" >&2; exit 1; }

sock=zarn-e2e-$$
tmx() { tmux -L "$sock" -f /dev/null "$@"; }
trap 'tmx kill-server 2>/dev/null; stop_server; rm -rf "$work"' EXIT

version=$("$zarn" --version)
version=${version#zarn }
rows=${rows:-30}
cols=${cols:-100}
# The input line: the marker, then what is typed (capture-pane drops trailing blanks).
input_re="^›( |$)"

# The pane's program: zarn in the case's project, its pid and exit code written next to it, and
# afterwards an interactive shell that owns the terminal, as a user's shell would.
cat >"$work/pane.sh" <<'EOF'
#!/bin/sh
cd "$1" || exit 1
ulimit -c 0
sh -c 'echo $$ >zarn.pid; exec env -u ZARN_E2E_UNSET_KEY HOME="$PWD/home" "$0"' "$2"
echo "rc=$?" >pane_rc
PS1='$ ' exec sh
EOF

target=""
# Starts the pane for the current case; its tmux session is named after the case. A script may
# set pane_script to a program of its own that ends by running pane.sh with the same arguments.
open_pane() {
  target=$case_name
  tmx new-session -d -s "$target" -x "$cols" -y "$rows" "sh '${pane_script:-$work/pane.sh}' '$dir' '$zarn'" ||
    { fail "tmux could not start the pane"; return 1; }
}

screen() { tmx capture-pane -p -t "$target" "$@"; }
show_screen() {
  echo "--- pane of $case_name (with history) ---" >&2
  screen -S -200 >&2
  echo "--- end of pane ---" >&2
}

# Polls (up to $3 seconds, default 10, every 50 ms) until the shell test in $1 succeeds; on
# time-out fails with $2.
wait_until() {
  local _
  for _ in $(seq $((${3:-10} * 20))); do
    eval "$1" && return 0
    sleep 0.05
  done
  fail "timed out waiting: $2"
  show_screen
  return 1
}
# Waits for a line of the visible pane matching the extended regex.
wait_line() {
  local pattern=$1
  wait_until 'screen | grep -Eq -- "$pattern"' "a line matching /$pattern/"
}
# Waits (up to $2 seconds, default 10) until no line of the visible pane matches the extended
# regex in three captures in a row: a capture can fall inside an update, between the erased
# viewport and its redrawing, so one capture without the line is no sign that it has gone.
wait_gone() {
  local pattern=$1 gone=0
  wait_until 'if screen | grep -Eq -- "$pattern"; then gone=0; false; else gone=$((gone + 1)); [ "$gone" -ge 3 ]; fi' \
    "no line matching /$pattern/ any more" "${2:-10}"
}
wait_exit() { wait_until '[ -s "$dir/pane_rc" ]' "zarn to end"; }
# The screen shows an answer before its save is on disk (saves are written on a thread of their
# own): waits until a session file of the project (backups aside) holds the literal text.
wait_saved() {
  local text=$1
  wait_until '[ -n "$(find "$dir/.zarn/sessions" -maxdepth 1 -name "????????.toml" -exec grep -lF -- "$text" {} + 2>/dev/null)" ]' \
    "a session file holding '$text'"
}

# Types a message into the input box, waits for it to show there, and sends it with Enter. The
# keys arrive as fast as a paste, and an Enter within 120 ms of a paste breaks the line, as it
# would for a person; a person's Enter comes later.
send_message() {
  tmx send-keys -t "$target" -l "$1"
  wait_line "^› $(sed 's/[][\\.*^$()+?{}|]/\\&/g' <<<"$1")\$"
  sleep 0.2
  tmx send-keys -t "$target" Enter
}

# zarn again in the case's project, with arguments of its own, in place of the case's pane.
restart() {
  tmx kill-session -t "$target" 2>/dev/null
  rm -f "$dir/pane_rc"
  printf '#!/bin/sh\nexec "%s" "$@" %s\n' "$zarn" "$*" >"$dir/zarn-args"
  chmod +x "$dir/zarn-args"
  zarn=$dir/zarn-args open_pane
  wait_line "$input_re"
}

# First line number (1-based) of the pane matching the regex, empty if none.
line_of() { screen | grep -nE -- "$1" | head -n1 | cut -d: -f1; }

pane_value() { tmx display -p -t "$target" "$1"; }

