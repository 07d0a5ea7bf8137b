#!/usr/bin/env bash
# The input editor as a user meets it in a tmux pane: word kills, a line break with Alt+Enter, a
# bracketed paste collapsed to a placeholder and sent whole; keys as fast as a paste (a CR among
# them) collected instead of sent; a lone "/" and Enter starting nothing; the popup closed by
# Esc staying closed so that the next Esc stops the agent. Against the loopback fake Anthropic
# server, whose recorded requests show what was sent.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness.bash
source "$here/harness.bash"
# shellcheck source=tmux.bash
source "$here/tmux.bash"

script='{"answers": [
  {"text": "Two lines."},
  {"text": "Listed."},
  {"text": ["Slow\n", "answer\n", "that\n", "never\n", "ends"], "delay": 3.0}]}'

start_case editor "$script" && open_pane && {
  wait_line "$input_re"
  # A CR among keys as fast as a paste breaks the line instead of sending half of it.
  tmx send-keys -t "$target" -l $'@alice one\rtwo'
  wait_line '^  two$'
  sleep 0.3
  [ ! -e "$dir/rec/001.json" ] || fail "the fast keys sent a message before Enter"
  sleep 0.2; tmx send-keys -t "$target" Enter
  wait_line '^  Two lines\.$'
  got=$(sent_text 001)
  [ "$got" = $'@alice one\ntwo' ] || fail "the fast keys were sent as: $got"

  # Typed at a person's pace, so that no key is taken for a paste.
  for word in '@alice' ' run' ' the' ' lsting'; do
    tmx send-keys -t "$target" -l "$word"
    sleep 0.1
  done
  wait_line '^› @alice run the lsting$'
  tmx send-keys -t "$target" C-w
  wait_line '^› @alice run the ?$'
  tmx send-keys -t "$target" -l 'listing'
  wait_line '^› @alice run the listing$'
  tmx send-keys -t "$target" M-Enter
  pasted=$(printf 'p%.0s' $(seq 150))
  tmx set-buffer -b zarn "$pasted"
  tmx paste-buffer -p -b zarn -t "$target"
  wait_line '^  \[Pasted text #1 \(150 chars\)\]$'
  sleep 0.2; tmx send-keys -t "$target" Enter
  wait_line '^  Listed\.$'
  got=$(sent_text 002)
  [ "$got" = $'@alice run the listing\n'"$pasted" ] || fail "the first message was sent as: $got"

  # A lone "/" and Enter runs no command from the popup (it used to start a new session).
  tmx send-keys -t "$target" -l '/'
  wait_line '^▸ /clear '
  sleep 0.2; tmx send-keys -t "$target" Enter
  wait_line '^Unknown command: /$'
  screen | grep -q 'New session started' && fail "a lone / and Enter ran /clear"

  # "@" while an answer streams opens the agent popup: Esc closes it, the next Esc stops the run.
  send_message '@alice slow'
  wait_line '^  Slow$'
  tmx send-keys -t "$target" -l '@'
  wait_line '^▸ all +Broadcast to all agents$'
  tmx send-keys -t "$target" Escape
  wait_gone '^▸ all '
  sleep 0.3
  screen | grep -q '^▸ all ' && fail "the dismissed popup came back"
  tmx send-keys -t "$target" Escape
  wait_line 'Cancelled by user \(ESC\)$'

  tmx send-keys -t "$target" C-u
  send_message '/quit'
  wait_exit && { [ "$(cat "$dir/pane_rc")" = rc=0 ] || fail "exit after /quit: $(cat "$dir/pane_rc")"; }
}

# Up into a line that starts with a mention opens no popup (the cursor moved, nobody typed), and
# Enter sends both lines as they stand.
start_case recall "$(printf '%s' '{"answers": [{"text": "Both lines."}]}')" && open_pane && {
  wait_line "$input_re"
  for word in '@alice' ' line1'; do
    tmx send-keys -t "$target" -l "$word"
    sleep 0.2
  done
  tmx send-keys -t "$target" M-Enter
  sleep 0.2
  tmx send-keys -t "$target" -l 'line2'
  wait_line '^  line2$'
  sleep 0.2
  tmx send-keys -t "$target" Up
  sleep 0.5
  screen | grep -q '^▸ ' && { fail "Up into the mention opened the popup"; show_screen; }
  tmx send-keys -t "$target" Enter
  wait_line '^  Both lines\.$'
  got=$(sent_text 001)
  [ "$got" = $'@alice line1\nline2' ] || fail "Up then Enter sent: $got"

  # Backspace takes a skin-toned emoji whole, on the screen too: tmux draws its tone as a glyph
  # of its own past the emoji's two columns.
  for key in z ' ' $'\U0001F44D\U0001F3FD'; do
    tmx send-keys -t "$target" -l "$key"
    sleep 0.2
  done
  wait_line $'^› z \U0001F44D\U0001F3FD$'
  tmx send-keys -t "$target" BSpace
  wait_line '^› z ?$'
  sleep 0.3
  screen | grep -q $'\U0001F3FD' && { fail "Backspace left the skin tone on the screen"; show_screen; }

  tmx send-keys -t "$target" C-c C-c
  wait_exit
}

finish "terminal editor"
