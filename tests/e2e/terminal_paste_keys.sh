#!/usr/bin/env bash
# Pastes from a terminal that does not mark them, arriving as keys in one burst, and the keys
# that break a line, as a user meets them in a tmux pane: a paste after "/" or "@" (the popup
# open) runs no command and sends nothing at its line breaks; a long paste cut with Ctrl+W and
# yanked back with Ctrl+Y is still sent whole; xterm's form of a modified Enter (the raw bytes of
# "CSI 27 ; modifiers ; 13 ~") breaks the line, and so does Shift+Enter from a tmux set to forward
# modified keys, which it does only once zarn has asked for xterm's modified keys; with a popup
# open a modified Enter still breaks the line. 1 MiB of words typed as keys on a pseudo-terminal
# (tests/support/pty_driver.py), as a terminal without bracketed paste delivers a paste, and the
# same after an "ESC ]" that never ends, then Ctrl+U and a message: the message is sent within
# 5 s of its Enter. Against the loopback fake Anthropic server, whose recorded requests show what
# was sent.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness.bash
source "$here/harness.bash"
# shellcheck source=tmux.bash
source "$here/tmux.bash"

expect_sent() {  # request-number expected-text
  [ -e "$dir/rec/$1.json" ] || { fail "request $1 was never sent"; return; }
  local got
  got=$(sent_text "$1")
  [ "$got" = "$2" ] || fail "request $1 carried: $got
expected: $2"
}

# Nothing may have reached the provider beyond request number $1 (000 for none), and no command
# may have run.
expect_quiet() {
  sleep 0.3
  local next
  next=$(printf '%03d' $((10#$1 + 1)))
  [ ! -e "$dir/rec/$next.json" ] && return
  fail "request $next was sent before Enter: $(sent_text "$next")"
}
expect_no_command() { ! screen -S -200 | grep -q 'New session started' || fail "$1 ran /clear"; }

# Sends raw bytes to the pane, as a terminal writes them: "27;2;13" becomes ESC [ 27;2;13 ~.
send_csi_tilde() {
  local bytes=() i
  for ((i = 0; i < ${#1}; i++)); do bytes+=("$(printf '%02x' "'${1:i:1}")"); done
  tmx send-keys -t "$target" -H 1b 5b "${bytes[@]}" 7e
}

# The editor is cleared line by line (each Ctrl+U kills a line's text, then the break before it).
clear_input() {
  local _
  for _ in 1 2 3 4; do tmx send-keys -t "$target" C-u; done
  wait_line '^›$'
}

script='{"answers": [{"text": "Two lines."}, {"text": "Got the paste."}, {"text": "Four lines."},
  {"text": "Shifted."}]}'

start_case pastes "$script" && open_pane && {
  wait_line "$input_re"

  # "/" at a person's pace opens the command popup; the paste after it stays in the editor.
  tmx send-keys -t "$target" -l '/'
  wait_line '^▸ /clear '
  sleep 0.2
  tmx send-keys -t "$target" -l $'clear the cache\rand more'
  wait_line '^  and more$'
  screen | grep -q '^› /clear the cache$' || { fail "the paste after / is not in the editor"; show_screen; }
  expect_quiet 000
  expect_no_command "a paste after /"
  clear_input

  # "@" opens the agent popup; the paste after it is one message of two lines, sent at Enter.
  tmx send-keys -t "$target" -l '@'
  wait_line '^▸ all +Broadcast to all agents$'
  sleep 0.2
  tmx send-keys -t "$target" -l $'alice line1\rline2'
  wait_line '^  line2$'
  expect_quiet 000
  sleep 0.2; tmx send-keys -t "$target" Enter
  wait_line '^  Two lines\.$'
  expect_sent 001 $'@alice line1\nline2'

  # A long paste, arriving as keys, collapses; Ctrl+W takes the placeholder, Ctrl+Y gives it back.
  for word in '@alice' ' look:' ' '; do
    tmx send-keys -t "$target" -l "$word"
    sleep 0.1
  done
  pasted=$(printf 'p%.0s' $(seq 150))
  tmx send-keys -t "$target" -l "$pasted"
  wait_line '^› @alice look: \[Pasted text #1 \(150 chars\)\]$'
  tmx send-keys -t "$target" C-w
  wait_line '^› @alice look: $|^› @alice look:$'
  tmx send-keys -t "$target" C-y
  wait_line '^› @alice look: \[Pasted text #1 \(150 chars\)\]$'
  sleep 0.2; tmx send-keys -t "$target" Enter
  wait_line '^  Got the paste\.$'
  expect_sent 002 "@alice look: $pasted"

  # xterm's modified Enter: Shift, Alt and Ctrl each break the line, at a person's pace (outside
  # any paste), where a bare CR would send.
  tmx send-keys -t "$target" -l '@alice a'
  for form in '27;2;13' '27;3;13' '27;5;13'; do
    sleep 0.3
    send_csi_tilde "$form"
    sleep 0.3
    tmx send-keys -t "$target" -l "${form: -4:1}"
  done
  wait_line '^  5$'
  screen | grep -q '^  2$' && screen | grep -q '^  3$' || { fail "a modified Enter did not break the line"; show_screen; }
  expect_quiet 002
  sleep 0.2; tmx send-keys -t "$target" Enter
  wait_line '^  Four lines\.$'
  expect_sent 003 $'@alice a\n2\n3\n5'

  # extended-keys on: tmux tells Shift+Enter from Enter for a program that asked with "CSI > 4 ; 1 m";
  # without the request it would not send Shift+Enter at all.
  tmx set -s extended-keys on
  tmx send-keys -t "$target" -l '@alice shift'
  sleep 0.3
  tmx send-keys -t "$target" S-Enter
  sleep 0.3
  tmx send-keys -t "$target" -l 'enter'
  wait_line '^  enter$'
  expect_quiet 003
  sleep 0.2; tmx send-keys -t "$target" Enter
  wait_line '^  Shifted\.$'
  expect_sent 004 $'@alice shift\nenter'

  # With a popup open, a modified Enter still breaks the line: it neither runs the selected
  # command nor completes the agent's name.
  for opener in '/' '@'; do
    for form in '27;2;13' '27;3;13'; do
      tmx send-keys -t "$target" -l "$opener"
      wait_line '^▸ '
      sleep 0.3
      send_csi_tilde "$form"
      sleep 0.3
      tmx send-keys -t "$target" -l 'next'
      wait_line '^  next$'
      screen | grep -q "^› $opener\$" || { fail "$form under the $opener popup did not break the line"; show_screen; }
      expect_quiet 004
      expect_no_command "$form under the $opener popup"
      clear_input
    done
  done

  tmx send-keys -t "$target" -l '/quit'
  sleep 0.3; tmx send-keys -t "$target" Enter
  wait_exit && { [ "$(cat "$dir/pane_rc")" = rc=0 ] || fail "exit after /quit: $(cat "$dir/pane_rc")"; }
}

# A terminal that marks its pastes may still get pastes as keys (tmux paste-buffer without -p,
# dictation, typing tools): after one bracketed paste, a 200-line paste arriving as keys is still
# collected whole, nothing is sent at its line breaks, and Enter sends all of it.
start_case after_bracketed '{"answers": [{"text": "Got all of it."}]}' && open_pane && {
  wait_line "$input_re"
  tmx set-buffer -b marked 'marked words'
  tmx paste-buffer -p -b marked -t "$target"
  wait_line '^› marked words$'
  tmx send-keys -t "$target" C-u
  wait_line '^›$'
  for word in '@alice' ' again:' ' '; do
    tmx send-keys -t "$target" -l "$word"
    sleep 0.2
  done
  lines=$(seq -f 'pasted line %g' 200)
  tmx set-buffer -b keys "$lines"
  tmx paste-buffer -b keys -t "$target"
  # Its lines go in as they come, each short of a placeholder; a loaded machine may collapse some.
  wait_line '(pasted line 200|\[Pasted text #[0-9]+ \([0-9]+ chars\)\])$'
  sleep 2
  [ ! -e "$dir/rec/001.json" ] && ! screen -S -200 | grep -q 'Pending message' ||
    { fail "the paste as keys after a bracketed one sent a line"; show_screen; }
  sleep 0.2; tmx send-keys -t "$target" Enter
  wait_line '^  Got all of it\.$'
  expect_sent 001 "@alice again: $lines"
  tmx send-keys -t "$target" C-c C-c
  wait_exit
}

# Megabytes typed as keys go into the editor as one paste, at a cost in proportion to them.
start_case keys_flood '{"answers": [{"text": "Heard."}, {"text": "Heard again."}]}' && {
  for lead in '' '\x1b]'; do
    (cd "$dir" && env -u ZARN_E2E_UNSET_KEY HOME="$dir/home" TERM=xterm-256color timeout 200 "$python" \
      "$support/pty_driver.py" keys-flood 1048576 "$dir/rec" --lead "$lead" --within 5 -- "$zarn") \
      >"$dir/flood.out" 2>&1 || fail "1 MiB typed as keys after '$lead': $(cat "$dir/flood.out")"
  done
}

finish "terminal paste keys"
